// The clipboard helper as a program of its own: the executable's helper mode without the
// toolkit and the webview, which the application carries inside itself and starts for a copy,
// so that the helper does not wait for a hundred libraries to load.
#include "clipboard/helper_process.hpp"

int main(int argc, char** argv) { return pixmaron::clipboard::run_clipboard_helper(argc, argv); }
