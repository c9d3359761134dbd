/*
 * Supplies the surroundings of the clipboard tests: a private Xvfb server, child processes with
 * collected output, an outside reader through xclip, and payload images and files. The helper is
 * this same binary started again through /proc/self/exe; a static initialiser spots that case and
 * never lets the tests start. PrivateXServer changes DISPLAY for the whole process, so it must
 * exist before anything connects to X and outlive it. A payload is built with make_png, stored
 * with write_file under payload_path_for, and only then described by identity_of.
 */
#include "clipboard_test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "clipboard/helper_process.hpp"

namespace pixmaron::clipboard::testing {

namespace {
// This test binary is also the helper executable: started with --clipboard-helper it runs the
// helper and exits before any test runs.
const int helper_mode_hook = [] {
  // A static initialiser gets no argc or argv, so the arguments are read from /proc, where each
  // one ends in a NUL. An empty argument shows up as two NULs in a row and is kept.
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  // The pointers refer into args, which must not change from here on. The closing null pointer is
  // what C code expects at argv[argc].
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  if (!is_helper_invocation(argc, argv.data())) return 0;
  int code = run_clipboard_helper(argc, argv.data());
  // _exit skips the flushing of stdio buffers, so the helper's output would be lost without this.
  std::fflush(stdout);
  ::_exit(code);
}();
}  // namespace

// On failure display_ stays empty and DISPLAY keeps its old value. On success DISPLAY points to
// the new server until the destructor runs.
PrivateXServer::PrivateXServer() {
  if (const char* d = std::getenv("DISPLAY")) old_display_ = d;
  int fds[2];
  if (::pipe(fds) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    // With -displayfd the server picks a free number itself and writes it to this descriptor with
    // a newline once it is ready: "99\n" becomes ":99".
    std::string fd = std::to_string(fds[1]);
    // Requests of at most 1 MiB: images of a few megabytes then take the INCR road, smaller
    // ones go in one property.
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
             "tcp", "-noreset", "-maxbigreqsize", "1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string num;
  pollfd p{fds[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    ssize_t n = ::read(fds[0], &c, 1);
    // End of file means the server exited early, for example with 127 because Xvfb is not
    // installed. It is seen only because the parent has closed its own copy of the write end.
    if (n <= 0) break;
    if (c == '\n') break;
    num.push_back(c);
  }
  ::close(fds[0]);
  if (num.empty()) return;
  display_ = ":" + num;
  ::setenv("DISPLAY", display_.c_str(), 1);
}

PrivateXServer::~PrivateXServer() {
  // A failed fork leaves -1 here, and kill(-1) would signal every process the user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int s;
    ::waitpid(pid_, &s, 0);
  }
  if (old_display_)
    ::setenv("DISPLAY", old_display_->c_str(), 1);
  else
    ::unsetenv("DISPLAY");
}

// packed_rows holds h rows of equal length without padding, already in the layout of color_type
// and depth; h must not be 0. An empty result means libpng reported an error.
std::vector<uint8_t> make_png(uint32_t w, uint32_t h, int color_type, int depth,
                              const std::vector<uint8_t>& packed_rows, bool interlaced,
                              const std::vector<png_color>& palette) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this point, where the write structures are freed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), d, d + n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, w, h, depth, color_type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette must be set before png_write_info, which writes it out ahead of the image data.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  // For 40 x 30 RGBA at depth 8 this is 4800 / 30 = 160 bytes a row.
  size_t row = packed_rows.size() / h;
  std::vector<png_bytep> rows(h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(packed_rows.data() + y * row);
  // Handles the seven passes of an interlaced image itself, so both kinds share this call.
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Each pixel follows from its position, so shifted or swapped rows show up in a comparison: x = 3,
// y = 2 gives 21, 10, 3, 250. Alpha stays between 56 and 255, so no pixel is fully transparent.
std::vector<uint8_t> test_rgba(uint32_t w, uint32_t h) {
  std::vector<uint8_t> v(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &v[(size_t(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 7);
      p[1] = static_cast<uint8_t>(y * 5);
      p[2] = static_cast<uint8_t>((x ^ y) * 3);
      p[3] = static_cast<uint8_t>(255 - (x + y) % 200);
    }
  return v;
}

std::vector<uint8_t> noise_rgba(uint32_t w, uint32_t h) {
  std::vector<uint8_t> v(size_t(w) * h * 4);
  uint32_t seed = 1;
  // A fixed seed gives the same bytes on each run, starting with 198. The shift takes higher bits,
  // because the lowest bits of such a generator repeat after a few steps.
  for (auto& b : v) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  return v;
}

std::optional<std::vector<uint8_t>> decode_rgba(const std::vector<uint8_t>& png, uint32_t& w,
                                                uint32_t& h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return std::nullopt;
  // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from it. w and h are
  // written only when decoding succeeds.
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) return std::nullopt;
  w = img.width;
  h = img.height;
  return out;
}

// Reads until the output closes, not until the child exits, so a descendant that kept stdout open
// would hold this up to the limit. A program that cannot be started gives the default
// ProcessResult.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::seconds limit) {
  ProcessResult r;
  auto p = spawn_helper_process(program, args);
  if (!p) return r;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  pollfd pf{p->stdout_fd, POLLIN, 0};
  while (std::chrono::steady_clock::now() < deadline) {
    if (::poll(&pf, 1, 100) <= 0) continue;
    ssize_t n = ::read(p->stdout_fd, buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  ::close(p->stdout_fd);
  int s = 0;
  // Past the limit the child is killed, so that the waitpid below cannot block for good.
  if (std::chrono::steady_clock::now() >= deadline) ::kill(p->pid, SIGKILL);
  ::waitpid(p->pid, &s, 0);
  // Death by a signal, including the kill above, is reported as -1.
  r.exit_code = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return r;
}

ProcessResult run_helper(const std::vector<std::string>& args) {
  // The second argument is what sends the new process into helper_mode_hook's branch.
  std::vector<std::string> argv = {"pixmaron", "--clipboard-helper"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process("/proc/self/exe", argv);
}

std::optional<std::vector<uint8_t>> xclip_read_png() {
  auto r =
      run_process("/usr/bin/xclip", {"xclip", "-selection", "clipboard", "-t", "image/png", "-o"},
                  std::chrono::seconds(20));
  if (r.exit_code != 0) return std::nullopt;
  return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

// Removes an old file first and insists on creating a new one, so neither its mode nor its inode
// carries over. The final fchmod sets the exact mode, since open() reduces it by the umask.
void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& data, mode_t mode) {
  ::unlink(p.c_str());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) return;
  size_t off = 0;
  // write() may take only part of the data, so the loop goes on from the offset reached.
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::fchmod(fd, mode);
  ::close(fd);
}

std::filesystem::path payload_path_for(const Uuid& op, const std::string& suffix) {
  const char* t = std::getenv("TMPDIR");
  std::filesystem::path dir = (t && *t) ? t : "/tmp";
  return dir / ("pixmaron-clipboard-" + op.str() + "-" + suffix);
}

// Device and inode in decimal, joined by a colon; a file that cannot be examined gives "0:0".
std::string identity_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "0:0";
  return std::to_string(static_cast<uint64_t>(st.st_dev)) + ":" +
         std::to_string(static_cast<uint64_t>(st.st_ino));
}

// Counts the other processes that run this same binary and were started with the given DISPLAY.
int count_detached_servers(const std::string& display) {
  int n = 0;
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  // The closing NUL belongs to the search text: without it ":9" would also match ":99".
  const std::string needle = "DISPLAY=" + display + '\0';
  for (auto& e : std::filesystem::directory_iterator("/proc")) {
    auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stoi(name) == ::getpid()) continue;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(e.path() / "exe", ec);
    // Processes may end during the scan, and the exe link of some may not be readable; those are
    // passed over.
    if (ec || exe != self) continue;
    auto env = read_file(e.path() / "environ");
    if (std::string(env.begin(), env.end()).find(needle) != std::string::npos) ++n;
  }
  return n;
}

std::filesystem::path write_script(const std::string& name, const std::string& body) {
  // One folder of scripts for the test process, removed when it ends.
  struct ScriptDir {
    std::filesystem::path path;
    ScriptDir() {
      std::string tmpl =
          (std::filesystem::temp_directory_path() / "pixmaron-clipboard-tests-XXXXXX").string();
      // mkdtemp replaces the X characters in place. If it fails, path stays empty and the
      // destructor removes nothing.
      if (::mkdtemp(tmpl.data())) path = tmpl;
    }
    ~ScriptDir() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  };
  // Created at the first call and shared by all later ones; a script written again under the same
  // name replaces the earlier one.
  static const ScriptDir scripts;
  const std::filesystem::path dir = scripts.path.empty() ? std::filesystem::path("/tmp") : scripts.path;
  auto p = dir / name;
  std::string text = "#!/bin/sh\n" + body + "\n";
  write_file(p, std::vector<uint8_t>(text.begin(), text.end()), 0700);
  return p;
}

}  // namespace pixmaron::clipboard::testing
