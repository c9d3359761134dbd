// The names of the messages between the program and its extension in the web process, which
// hands a page the bytes of a long answer (a screenshot, a recording) as an ArrayBuffer instead
// of base64 text: text that size costs seconds to make, carry and parse.
#pragma once

namespace pixmaron::bytes_channel {

// The extension tells the program, for each page it serves, that the channel is up; its one
// parameter is the channel's version, so that an executable replaced by the updater never
// speaks to an extension of another build.
inline constexpr const char* kReadyMessage = "pixmaron.bytes-channel";
inline constexpr unsigned kVersion = 2;

// The program sends the bytes in a sealed memory file, with the parameters (id, size, pixel bytes,
// width, height). For a picture (a PNG the page is to show) a second sealed file holds its
// decoded RGBA pixels, of `pixel bytes` (0 when there is no second file). The extension hands
// them to the page's bridge (`window.pixmaron.__bytes(id, buffer[, pixels, width, height])`) and
// answers with a message of the same name once they are there, or with kFailedReply.
inline constexpr const char* kBytesMessage = "pixmaron.bytes";
inline constexpr const char* kFailedReply = "pixmaron.bytes-failed";
inline constexpr const char* kBytesParams = "(sttuu)";

// The folder below the executable's own that holds the extension in the build tree; an installed
// program finds it in kInstalledFolder, relative to the executable's folder.
inline constexpr const char* kBuildFolder = "web-extensions";

}  // namespace pixmaron::bytes_channel
