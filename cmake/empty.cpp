// An area without sources yet still makes a valid library.
