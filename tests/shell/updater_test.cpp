// The updater's pieces: minisign verification with throwaway keys made by the minisign tool,
// versions, the release manifest and the atomic replacement of the executable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/base64.hpp"
#include "shell/updater.hpp"

namespace fs = std::filesystem;
using namespace pixmaron::shell::updater;
using pixmaron::json;

namespace {

// Reads in binary so that no byte is translated. A file that cannot be opened gives an empty
// string, not an error, so callers check the command that should have written it.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// A temporary folder with two minisign key pairs and a signed package.
class Signed : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two runs at the same time apart. Tests within one process share the
    // path, which works because TearDown removes the folder after each of them.
    dir = fs::temp_directory_path() / ("pixmaron-updater-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Pair "a" signs in every test, and "b" supplies a valid public key that did not sign. -W
    // makes keys without a password, so signing never has to ask for one.
    for (const char* k : {"a", "b"})
      ASSERT_EQ(sh("minisign -G -W -p " + (dir / k).string() + ".pub -s " + (dir / k).string() +
                   ".key >/dev/null"), 0);
    package.assign(200000, 0);
    // The factor 31 is odd, so each run of 256 bytes holds every byte value once, zero and newline
    // included.
    for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<uint8_t>(i * 31 + 7);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // sign() hands it to minisign.
    std::ofstream(dir / "pkg", std::ios::binary).write(reinterpret_cast<char*>(package.data()), package.size());
  }
  void TearDown() override { fs::remove_all(dir); }

  // The .minisig text of `file` signed with key `k`, prehashed or over the file itself.
  std::string sign(const char* k, bool prehashed, const std::string& file = "pkg") {
    // A test may sign the same file twice. With the old signature gone, a failed run yields an
    // empty string instead of the previous signature.
    fs::remove(dir / (file + ".minisig"));
    // Without -l minisign signs a hash of the file; with it, the file's own bytes. The -t text
    // becomes the trusted comment, which the forgery case below searches for, so the two must stay
    // the same.
    std::string cmd = "minisign -S " + std::string(prehashed ? "" : "-l ") + "-s " + (dir / k).string() +
                      ".key -m " + (dir / file).string() + " -t 'pixmaron 1.27.0' </dev/null >/dev/null";
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(sh(cmd), 0);
    return slurp(dir / (file + ".minisig"));
  }
  std::string pub(const char* k) { return slurp(dir / (std::string(k) + ".pub")); }

  fs::path dir;
  std::vector<uint8_t> package;
};

std::string b64(const std::string& s) { return pixmaron::base64_encode(s); }

}  // namespace

TEST_F(Signed, AcceptsOnlyAnIntactPackageOfTheRightKey) {
  for (bool prehashed : {false, true}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "whole file");
    std::string sig = sign("a", prehashed);
    // The key and the signature as files or as the base64 of the files.
    EXPECT_TRUE(verify_package(package, sig, pub("a")).ok());
    EXPECT_TRUE(verify_package(package, b64(sig), b64(pub("a"))).ok());

    // The key comes before the signature here, while verify_package takes the signature first.
    struct Case {
      const char* what;
      std::vector<uint8_t> data;
      std::string key;
      std::string sig;
      const char* reason;
    };
    auto flipped = package;
    // Changes one bit and keeps the length: byte 1234 is (1234 * 31 + 7) mod 256 = 117 and becomes
    // 116.
    flipped[1234] ^= 1;
    auto truncated = std::vector<uint8_t>(package.begin(), package.end() - 100);
    std::string comment_forged = sig;
    // Both texts are 15 characters long, so only the comment's wording changes. The signature over
    // the package still matches, and it is the second signature, which also covers the trusted
    // comment, that must fail.
    comment_forged.replace(comment_forged.find("pixmaron 1.27.0"), 15, "pixmaron 9.99.9");
    Case cases[] = {
        {"a changed byte", flipped, pub("a"), sig, "the signature does not match the package"},
        {"a truncated package", truncated, pub("a"), sig, "the signature does not match the package"},
        {"another key", package, pub("b"), sig, "the package was signed with another key"},
        {"a forged trusted comment", package, pub("a"), comment_forged,
         "the signature's trusted comment does not verify"},
        {"no signature", package, pub("a"), "", "the signature is not a minisign signature"},
        {"a key that is no key", package, "untrusted comment: x\nRWQ=\n", sig,
         "the public key is not a minisign Ed25519 public key"},
    };
    for (const auto& c : cases) {
      auto r = verify_package(c.data, c.sig, c.key);
      // ASSERT stops here so that error() is not read from a result that succeeded.
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), c.reason) << c.what;
    }
  }
}

// The bytes of an executable stamped with `version` (the stamp sits amid other data).
std::vector<uint8_t> stamped(const std::vector<uint8_t>& body, const std::string& version) {
  std::string stamp = "pixmaron-version=" + version;
  // The body must hold at least 5000 bytes. Stamping a stamped body inserts at the same place, so
  // the newer stamp comes first and the older follows right after its zero byte.
  std::vector<uint8_t> out(body.begin(), body.begin() + 5000);
  out.insert(out.end(), stamp.begin(), stamp.end());
  // The zero ends the version text. Without it the next body byte, or the next stamp, would run on
  // from the version.
  out.push_back(0);
  out.insert(out.end(), body.begin() + 5000, body.end());
  return out;
}

TEST_F(Signed, InstallsOnlyTheVersionThatIsOffered) {
  // A correctly signed 1.26.0 offered as 1.27.0 is the replay of an older release.
  auto old_release = stamped(package, "1.26.0");
  std::ofstream(dir / "old", std::ios::binary).write(reinterpret_cast<char*>(old_release.data()), old_release.size());
  std::string sig = sign("a", true, "old");
  EXPECT_TRUE(check_package(old_release, sig, pub("a"), "1.26.0").ok());
  EXPECT_TRUE(check_package(old_release, sig, pub("a"), "v1.26.0").ok());
  auto replay = check_package(old_release, sig, pub("a"), "1.27.0");
  ASSERT_FALSE(replay.ok());
  EXPECT_EQ(replay.error(), "the package is version 1.26.0, not the offered version 1.27.0");
  // The signature is checked first: a bad one is reported as such, whatever the stamp says.
  EXPECT_EQ(check_package(old_release, sig, pub("b"), "1.26.0").error(),
            "the package's signature does not verify: the package was signed with another key");
  // A signed file that is no executable of ours is refused too.
  EXPECT_EQ(check_package(package, sign("a", true), pub("a"), "1.27.0").error(),
            "the package carries no version of Pixmaron");

  // Equal stamps count as one and a bare prefix is passed over, but two different versions give no
  // answer rather than the first one found.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::optional<std::string> version;
  } cases[] = {
      {"one stamp", stamped(package, "1.27.0"), "1.27.0"},
      {"the same stamp twice", stamped(stamped(package, "1.27.0"), "1.27.0"), "1.27.0"},
      {"two stamps that disagree", stamped(stamped(package, "1.27.0"), "1.26.0"), std::nullopt},
      {"a prefix without a version beside a stamp", stamped(stamped(package, ""), "1.27.0"), "1.27.0"},
      {"a stamp that is no version", stamped(package, "next"), std::nullopt},
      {"no stamp", package, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(packaged_version(c.bytes), c.version) << c.what;
}

TEST(UpdaterVersions, OrdersSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    // The expected sign: 1 when a is newer, 0 when equal, -1 when older. Numbers compare as
    // numbers, so 1.26.10 is above 1.26.9; a pre-release is below its release, and build data does
    // not count.
    int order;
  } cases[] = {
      {"1.26.2", "1.26.1", 1}, {"1.26.1", "1.26.1", 0}, {"1.25.9", "1.26.1", -1},
      {"2.0.0", "1.99.99", 1}, {"v1.27.0", "1.26.1", 1}, {"1.27.0-rc.1", "1.27.0", -1},
      {"1.27.0-rc.2", "1.27.0-rc.1", 1}, {"1.26.10", "1.26.9", 1}, {"1.26.1+build5", "1.26.1", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int got = compare_versions(*a, *b);
    // Reduces the result to its sign, so compare_versions may return any magnitude: 5 gives 1 - 0
    // = 1, and -3 gives 0 - 1 = -1.
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
  }
  for (const char* bad : {"", "1.2", "1.2.3.4", "1.x.3", "1.2.3-", "latest", "1..3"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(UpdaterManifest, PicksThisMachinesPackage) {
  json m = {{"version", "1.27.0"}, {"notes", "Fixes"}, {"pub_date", "2026-01-02T00:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", "http://127.0.0.1/p"}, {"signature", "sig"}}}}}};
  auto r = parse_manifest(m, "linux-x86_64");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->version, "1.27.0");
  EXPECT_EQ(r->notes, "Fixes");
  EXPECT_EQ(r->url, "http://127.0.0.1/p");
  EXPECT_EQ(r->signature, "sig");

  // Each manifest is wrong in one respect, so the expected message can come only from that check.
  struct Case {
    json manifest;
    const char* error;
  } cases[] = {
      {json::array(), "the release feed is not a JSON object"},
      {{{"version", "next"}, {"url", "u"}, {"signature", "s"}}, "the release feed names no valid version"},
      {{{"version", "1.27.0"}, {"platforms", {{"linux-aarch64", {{"url", "u"}, {"signature", "s"}}}}}},
       "the release feed has no package for linux-x86_64"},
      {{{"version", "1.27.0"}, {"url", "u"}}, "the release feed names no package and signature"},
  };
  for (const auto& c : cases) {
    auto bad = parse_manifest(c.manifest, "linux-x86_64");
    ASSERT_FALSE(bad.ok()) << c.manifest.dump();
    EXPECT_EQ(bad.error(), c.error);
  }
  // Without a platform table the package is named at the top level.
  auto flat = parse_manifest({{"version", "1.27.0"}, {"url", "u"}, {"signature", "s"}}, "linux-x86_64");
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(flat->url, "u");
}

TEST_F(Signed, ReplacesTheExecutableInOneStep) {
  fs::path exe = dir / "pixmaron";
  std::ofstream(exe) << "old version";
  // Group may read and run, others nothing: a mode that a newly created file would not get by
  // itself, so losing it shows.
  fs::permissions(exe, fs::perms(0750));
  // It must be opened before the replacement. Writing into the existing file would show the new
  // bytes through this stream; putting a new file under the name leaves the old content readable.
  std::ifstream held(exe);  // the running program keeps the old file open
  ASSERT_TRUE(replace_executable(exe.string(), package).ok());
  EXPECT_EQ(slurp(exe), std::string(package.begin(), package.end()));
  EXPECT_EQ(static_cast<int>(fs::status(exe).permissions()) & 0777, 0750);
  std::string old{std::istreambuf_iterator<char>(held), {}};
  EXPECT_EQ(old, "old version");
  // No temporary file is left beside it.
  int files = 0;
  // rfind with position 0 matches only at the start of the name, and each match adds 1.
  for (const auto& e : fs::directory_iterator(dir)) files += e.path().filename().string().rfind(".pixmaron-update-", 0) == 0;
  EXPECT_EQ(files, 0);

  // The folder "missing" does not exist, so no temporary file can be created next to the target.
  auto r = replace_executable((dir / "missing" / "pixmaron").string(), package);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("cannot write beside"), std::string::npos) << r.error();
}
