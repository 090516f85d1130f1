/*
 * Runs a record plan's branch in a real GStreamer pipeline and reads the resulting file back with
 * ffprobe. RunRecordBranch joins the parsed branch to parsed source bins, plays them until end of
 * stream or an error, and shuts the pipeline down before it returns, so the file is probed after
 * that call. Its helpers pass failures up as text, where an empty string means success. In the
 * probes an empty string means instead that ffprobe printed nothing.
 */
#include "RecordingTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace flumari::test {

std::string PropertyText(void* object, const std::string& name) {
  auto* instance = static_cast<GObject*>(object);
  auto* objectClass = reinterpret_cast<GObjectClass*>(reinterpret_cast<GTypeInstance*>(instance)->g_class);
  GParamSpec* property = api::g_object_class_find_property(objectClass, name.c_str());
  if (!property) return std::string();
  // The value must be initialised with a type before GObject can fill it; the property's own type
  // means no conversion happens before it is serialised.
  GValueHolder value(property->value_type);
  api::g_object_get_property(instance, name.c_str(), value.get());
  GCharRef text(api::gst_value_serialize(value.get()));
  return FromUtf8(text.get());
}

GstElementRef MakeTestElement(const std::string& factory) {
  return SinkGstObject(api::gst_element_factory_make(factory.c_str(), nullptr));
}

TGstRecordInput RawInput(const std::string& capsText) {
  TGstRecordInput input;
  input.Present = true;
  input.CapsText = capsText;
  return input;
}

TGstRecordInput EncodedInput(const std::string& capsText, bool hasRaw) {
  TGstRecordInput input = RawInput(capsText);
  input.Encoded = true;
  input.HasRaw = hasRaw;
  return input;
}

TGstRecordInput NoInput() { return TGstRecordInput(); }

namespace {

std::string ErrorText(GstMessage* message) {
  GErrorRef error;
  GCharRef debug;
  api::gst_message_parse_error(message, OutParam(error), OutParam(debug));
  return (error ? FromUtf8(error->message) : std::string("error")) + " (" + FromUtf8(debug.get()) + ")";
}

// Adds a source bin and links its ghosted "src" pad to the branch pad.
std::string AddSource(GstElement* pipeline, GstElement* branch, const std::string& description, const char* branchPad) {
  GErrorRef error;
  // TRUE ghosts the description's unlinked pads onto the bin; a single unlinked source pad becomes
  // "src", the name linked below.
  GstElement* source = api::gst_parse_bin_from_description(description.c_str(), TRUE, OutParam(error));
  if (!source || error)
    return "source does not parse: " + description + ": " + (error ? FromUtf8(error->message) : std::string());
  // The pipeline owns the source from here on, so a failed link leaves nothing to release.
  api::gst_bin_add(GST_BIN_CAST(pipeline), source);
  if (!api::gst_element_link_pads(source, "src", branch, branchPad))
    return std::string("source does not link to ") + branchPad;
  return std::string();
}

// The branch's queue sink pad, ghosted as the bin's pad of that kind.
void GhostQueue(GstElement* branch, const char* queueName, const char* padName) {
  GstElementRef queue(reinterpret_cast<GstElement*>(api::gst_bin_get_by_name(GST_BIN_CAST(branch), queueName)));
  // A plan without this stream has no such queue, and the branch then gets no pad of that name. A
  // source given for it anyway fails in AddSource with "source does not link to".
  if (!queue) return;
  GstPadRef target(api::gst_element_get_static_pad(queue.get(), "sink"));
  api::gst_element_add_pad(branch, api::gst_ghost_pad_new(padName, target.get()));
}

}  // namespace

std::string RunRecordBranch(const TGstRecordPlan& plan, const std::string& location, const std::string& videoSource,
                            const std::string& audioSource) {
  GstElementRef pipeline = SinkGstObject(api::gst_pipeline_new("recording-test"));
  GErrorRef error;
  // FALSE leaves the queues' pads unghosted, so that GhostQueue can give them the fixed names the
  // sources link to.
  GstElement* branch = api::gst_parse_bin_from_description(plan.Description.c_str(), FALSE, OutParam(error));
  if (!branch || error) return "branch does not parse: " + std::string(error ? error->message : "");
  api::gst_bin_add(GST_BIN_CAST(pipeline.get()), branch);
  GstElementRef sink(api::gst_bin_get_by_name(GST_BIN_CAST(branch), plan.SinkName.c_str()));
  if (!sink) return "no element " + plan.SinkName;
  SetObjectProperty(sink.get(), "location", location);
  GhostQueue(branch, "flumari_branch_video_queue", "video_sink");
  GhostQueue(branch, "flumari_branch_audio_queue", "audio_sink");
  std::string failure;
  if (!videoSource.empty()) failure = AddSource(pipeline.get(), branch, videoSource, "video_sink");
  if (failure.empty() && !audioSource.empty()) failure = AddSource(pipeline.get(), branch, audioSource, "audio_sink");
  // The pipeline has not left the NULL state yet, so it can be dropped without the shutdown at the
  // end.
  if (!failure.empty()) return failure;
  // Only an immediate refusal shows here; a state change may go on asynchronously, and its later
  // errors arrive on the bus.
  if (api::gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    failure = "the pipeline does not start";
  if (failure.empty()) {
    GstBusRef bus(api::gst_element_get_bus(pipeline.get()));
    // A bound on a hung pipeline, not a measurement.
    GstMessageRef message(api::gst_bus_timed_pop_filtered(
        bus.get(), 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    // A null message means the 60 seconds ran out with neither end of stream nor error.
    if (!message) failure = "no end of stream";
    else if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) failure = ErrorText(message.get());
  }
  // Reached after a failure too: an element has to be back in NULL before its last reference goes.
  api::gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  return failure;
}

namespace {

std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  pclose(pipe);
  while (!output.empty() && (output.back() == '\n' || output.back() == ',')) output.pop_back();
  return output;
}

}  // namespace

std::string ProbeFile(const std::string& path) {
  const std::string format =
      RunCommand("ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 '" + path + "' 2>/dev/null");
  std::string codecs =
      RunCommand("ffprobe -v error -show_entries stream=index,codec_name -of csv=p=0 '" + path + "' 2>/dev/null");
  // Streams in name order: muxers order them as their pads were requested.
  std::vector<std::string> names;
  size_t start = 0;
  while (start < codecs.size()) {
    size_t end = codecs.find('\n', start);
    if (end == std::string::npos) end = codecs.size();
    // "index,codec"; an MPEG-TS program lists its streams a second time.
    const std::string line = codecs.substr(start, end - start);
    const size_t comma = line.find(',');
    // The codec goes first so that the sort is by name, and the index keeps two streams of one
    // codec apart: "0,h264" and "1,aac" become "h264#0" and "aac#1", which end as "aac,h264".
    if (comma != std::string::npos) names.push_back(line.substr(comma + 1) + "#" + line.substr(0, comma));
    start = end + 1;
  }
  std::sort(names.begin(), names.end());
  // Drops only repeats of the same codec and index; unique compares neighbours, hence the sort
  // before it.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name.substr(0, name.find('#'));
  // The semicolon stays even when ffprobe reads nothing, so an unreadable file gives ";" and not
  // an empty string.
  return format + ";" + joined;
}

std::string ProbeVideoProfile(const std::string& path) {
  return RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=profile -of default=nw=1:nk=1 '" + path +
                    "' 2>/dev/null");
}

}  // namespace flumari::test
