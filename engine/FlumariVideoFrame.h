// Video frames: the BGRx picture type of the package.
#pragma once
