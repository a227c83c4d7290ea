// No secret left behind, looked for the way an attacker on the recording host
// would: the driver runs a whole request under gdb, stops at exit(), and its
// whole memory is dumped (gcore) and searched for the password, the password
// less its first or its last byte, its MD5, SHA-1 and SHA-256 digests (raw,
// and hexadecimal in either case), every secret of tests/support/secrets.h
// and the secure channel's key and IV as bytes.
// A scan of freed heap blocks alone would miss a copy left on a stack.
#include "tests/support/camera_fixture.h"
#include "tests/support/digests.h"
#include "tests/support/secrets.h"
#include "tests/support/vectors.h"

#include <boost/json/parse.hpp>
#include <elf.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecap::testing {
namespace {

// Invented passwords of the lengths that matter to a text's storage (inline
// in a short string, just past it, well past it) and one that needs JSON
// escapes: a quotation mark, a backslash and a control character. Its first
// byte is the quotation mark, since a JSON parser may unescape a text from
// its first escape on in a buffer of its own.
struct passwordShape {
  const char* name;
  std::string_view text;
};
const passwordShape kPasswords[] = {
    {"five", "Kx7#q"},
    {"fourteen", "Vellum-Otter42"},
    {"twentyTwo", "Marrow.Lantern.Cobalt9"},
    {"escaped", std::string_view("\"Twig\\Fen\x01Moss", 14)},
};

struct generationCase {
  const char* name;
  const char* scenario;     // the camera, without its account
  const char* refusal;      // the document printed for a wrong password
};
const generationCase kGenerations[] = {
    {"legacy", R"({"generation":"legacy","default":{"result":{}}})",
     R"({"error":"camera returned error -40401: authentication failed","ok":false})"},
    {"secure", R"({"generation":"secure","default":{"result":{}}})",
     R"({"error":"camera rejected the local password","ok":false})"},
    {"tpap", R"({"generation":"tpap","tpap":{"iterations":1000},"default":{"result":{}}})",
     R"({"error":"camera returned error -40401: TPAP password rejected","ok":false})"},
};

struct memoryCase {
  generationCase generation;
  passwordShape password;
  bool right;
};

void PrintTo(const memoryCase& c, std::ostream* os) {
  *os << c.generation.name << ", " << c.password.name << (c.right ? ", right password" : ", wrong password");
}

std::string memoryCaseName(const ::testing::TestParamInfo<memoryCase>& info) {
  return std::string(info.param.generation.name) + "_" + info.param.password.name +
         (info.param.right ? "_right" : "_wrong");
}

std::vector<memoryCase> allCases() {
  std::vector<memoryCase> out;
  for (const auto& g : kGenerations)
    for (const auto& p : kPasswords)
      for (bool right : {true, false}) out.push_back({g, p, right});
  return out;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// gdb on the PATH, or "".
std::string findGdb() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/gdb";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The memory image of a core file: its loaded segments, with where each
// starts in the file and in the process.
struct segment {
  uint64_t fileOffset, size, address;
};
std::vector<segment> loadedSegments(std::string_view core) {
  std::vector<segment> out;
  if (core.size() < sizeof(Elf64_Ehdr) || std::memcmp(core.data(), ELFMAG, SELFMAG) != 0) return out;
  Elf64_Ehdr header;
  std::memcpy(&header, core.data(), sizeof header);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    const uint64_t at = header.e_phoff + uint64_t{i} * header.e_phentsize;
    if (at + sizeof(Elf64_Phdr) > core.size()) break;
    Elf64_Phdr p;
    std::memcpy(&p, core.data() + at, sizeof p);
    if (p.p_type == PT_LOAD && p.p_filesz > 0 && p.p_offset + p.p_filesz <= core.size())
      out.push_back({p.p_offset, p.p_filesz, p.p_vaddr});
  }
  return out;
}

// What a secret is and how it is looked for: a text in any letter case, or
// raw bytes exactly.
struct needle {
  std::string bytes;
  std::string label;
  bool anyCase;
};

std::vector<needle> needlesFor(std::string_view password, const std::vector<boost::json::object>& records) {
  std::vector<needle> out;
  for (auto& s : secretTexts({password}, records)) out.push_back({lowered(s), "secret text " + s, true});
  if (password.size() >= 8) {
    out.push_back({lowered(std::string(password.substr(1))), "password less its first byte", true});
    out.push_back({lowered(std::string(password.substr(0, password.size() - 1))), "password less its last byte", true});
  }
  for (const auto& [md, name] : {std::pair{EVP_md5(), "MD5"}, std::pair{EVP_sha1(), "SHA-1"},
                                 std::pair{EVP_sha256(), "SHA-256"}}) {
    unsigned char raw[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(password.data(), password.size(), raw, &size, md, nullptr) != 1) {
      ADD_FAILURE() << "OpenSSL digest failed";
      continue;
    }
    out.push_back({std::string(reinterpret_cast<const char*>(raw), size), std::string("raw ") + name, false});
    out.push_back({hexOf(raw, size, false), std::string("hex ") + name, true});
  }
  // The secure channel's key and IV as the camera derived them, as bytes.
  for (const auto& line : records)
    for (const char* key : {"key_hex", "iv_hex"})
      if (const std::string hex = recordText(line, key); !hex.empty()) {
        const bytes raw = hexBytes(hex);
        out.push_back({std::string(raw.begin(), raw.end()), std::string("raw ") + key, false});
      }
    // One copy is one finding, however many names it has (the MD5 hex is both a
  // digest and a secret text).
  std::vector<needle> distinct;
  for (auto& n : out) {
    if (std::none_of(distinct.begin(), distinct.end(),
                     [&](const needle& d) { return d.bytes == n.bytes && d.anyCase == n.anyCase; }))
      distinct.push_back(std::move(n));
  }
  return distinct;
}

class memoryTest : public cameraTest, public ::testing::WithParamInterface<memoryCase> {};

TEST_P(memoryTest, noSecretInTheMemoryAtExit) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow and quarantine make the image another program's,
  // and its shadow mapping is far too large to dump.
  GTEST_SKIP() << "the memory image of a sanitizer build says nothing of the shipped program";
#endif
  // gdb would stop and dump the emulator, not the driver it runs.
  if (underEmulator()) GTEST_SKIP() << "the driver's memory is not dumped under an emulator";
  const std::string gdb = findGdb();
  ASSERT_FALSE(gdb.empty()) << "this test needs gdb (scripts/setup.sh installs it)";

  const memoryCase& c = GetParam();
  const std::string rightPassword(c.password.text);
  std::string sent = rightPassword;
  if (!c.right) std::reverse(sent.begin(), sent.end());

  auto scenario = boost::json::parse(c.generation.scenario).as_object();
  scenario["username"] = "admin";
  scenario["password"] = rightPassword;
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));

  std::string pattern = (std::filesystem::temp_directory_path() / "memory-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  struct removal {
    std::filesystem::path dir;
    ~removal() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } removeDir{dir};
  const auto in = dir / "request.json", out = dir / "document.json", core = dir / "core";
  // The right password runs a whole probe; the wrong one a set, whose request
  // has more members for the reader to hold.
  std::ofstream(in, std::ios::binary)
      << (c.right ? requestDocument(sim.address(), user, sent, "probe")
                  : requestDocument(sim.address(), user, sent, "set", "led", "true"));

  const runOutcome debugged = runProgram(
      gdb,
      {"-batch", "-nx", "-q", "-ex", "set debuginfod enabled off", "-ex", "set disable-randomization off", "-ex",
       "set dump-excluded-mappings on", "-ex", "break exit", "-ex",
       "run < " + in.string() + " > " + out.string(), "-ex", "gcore " + core.string(), "-ex", "kill", "--args",
       BRINDLECAP_BINARY},
      "", std::chrono::seconds(60));
  ASSERT_FALSE(debugged.timedOut) << debugged.out << debugged.err;

  const std::string document = readFile(out);
  if (c.right) {
    EXPECT_TRUE(document.starts_with("{\"capabilities\":") && document.find("\"ok\":true") != std::string::npos)
        << document;
  } else {
    EXPECT_EQ(document, std::string(c.generation.refusal) + "\n");
  }

  const std::string image = readFile(core);
  const auto segments = loadedSegments(image);
  ASSERT_FALSE(segments.empty()) << "gdb made no core file: " << debugged.out << debugged.err;
  const std::string anyCase = lowered(image);

  // Every finding, merged where findings overlap (the password and the
  // password less its last byte are one copy).
  struct finding {
    uint64_t address, end;
    std::string labels;
  };
  std::vector<finding> found;
  for (const needle& n : needlesFor(sent, sim.records())) {
    const std::string& haystack = n.anyCase ? anyCase : image;
    for (size_t at = haystack.find(n.bytes); at != std::string::npos; at = haystack.find(n.bytes, at + 1)) {
      auto inside = std::find_if(segments.begin(), segments.end(),
                                 [&](const segment& s) { return at >= s.fileOffset && at < s.fileOffset + s.size; });
      if (inside == segments.end()) continue;  // the core's own headers and notes
      const uint64_t address = inside->address + (at - inside->fileOffset);
      found.push_back({address, address + n.bytes.size(), n.label});
    }
  }
  std::sort(found.begin(), found.end(), [](const finding& a, const finding& b) { return a.address < b.address; });
  std::vector<finding> copiesLeft;
  for (const finding& f : found) {
    if (!copiesLeft.empty() && f.address < copiesLeft.back().end) {
      copiesLeft.back().end = std::max(copiesLeft.back().end, f.end);
      copiesLeft.back().labels += ", " + f.labels;
    } else {
      copiesLeft.push_back(f);
    }
  }
  for (const finding& f : copiesLeft) {
    const auto mapping = std::find_if(segments.begin(), segments.end(), [&](const segment& s) {
      return f.address >= s.address && f.address < s.address + s.size;
    });
    ADD_FAILURE() << "left at 0x" << std::hex << f.address << " in the mapping 0x" << mapping->address << "-0x"
                  << mapping->address + mapping->size << ": " << f.labels;
  }
  const int copies = static_cast<int>(copiesLeft.size());
  RecordProperty("copies", copies);
}

INSTANTIATE_TEST_SUITE_P(runs, memoryTest, ::testing::ValuesIn(allCases()), memoryCaseName);

}  // namespace
}  // namespace brindlecap::testing
