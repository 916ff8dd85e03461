// Archives from real peers (GNU tar, gzip, Info-ZIP, Python), damaged or hostile:
// every header of a tar is checked, a failed entry leaves nothing in the caller's
// stream, an entry cannot expand past the size it declares, and each failure says
// what is wrong (damaged archive, damaged data, unsupported feature, password).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/abgztyp.h"
#include "archive/abspanstream.h"
#include "archive/abtartyp.h"
#include "archive/abzipkit.h"
#include "platform/streams.h"
#include "support/process.h"

namespace pelvar {
namespace abpeerfaults_test {

using test::ReadFile;
using test::RunCommand;
using test::RunShell;
using test::TempDir;
using test::WriteFile;

std::string Text(size_t n, int seed) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += std::to_string((i * 7919 + static_cast<size_t>(seed)) % 100003) + " ";
  s.resize(n);
  return s;
}

void Shell(const std::string& line) {
  const auto r = RunShell(line);
  ASSERT_EQ(r.exit_code, 0) << line << "\n" << r.output;
}

struct Failure {
  AnsiString name;
  TAbErrorClass error_class;
  int32_t code;
  bool operator==(const Failure&) const = default;
};

// The kit as the wizard sets it up, recording the item failures.
struct Kit {
  TAbZipKit kit{nullptr};
  std::vector<Failure> failures;
  Kit() {
    kit.SetExtractOptions(TAbExtractOptions{});
    kit.OnProcessItemFailure = [this](TObject*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass error_class,
                                      int32_t code) {
      failures.push_back({item ? item->FileName() : AnsiString("(none)"), error_class, code});
    };
  }
  // Extracts Name into a stream that holds "HEAD" already; gives what followed it.
  std::string Extract(const AnsiString& Name, bool* ok = nullptr) {
    TStringStream out("HEAD");
    out.Seek(0, TSeekOrigin::soEnd);
    const bool done = kit.ExtractToStream(Name, out);
    if (ok != nullptr) *ok = done;
    const std::string all = out.DataString();
    EXPECT_EQ(all.substr(0, 4), "HEAD");
    return all.size() > 4 ? all.substr(4) : std::string();
  }
};

int32_t LoadErrorCode(const std::string& path) {
  Kit k;
  try {
    k.kit.SetFileName(path);
  } catch (const EAbException& e) {
    return e.ErrorCode();
  }
  return -1;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// --- Tar ---

TEST(AbTarPeerFaults, EveryHeaderIsCheckedAndADamagedOneFailsTheArchive) {
  TempDir dir;
  WriteFile(dir.File("a.txt"), Text(700, 1));
  WriteFile(dir.File("big.bin"), Text(300000, 2));
  WriteFile(dir.File("c.txt"), Text(90, 3));
  Shell("cd " + dir.Path() + " && tar -cf good.tar a.txt big.bin c.txt");
  const std::string good = ReadFile(dir.File("good.tar"));
  {
    Kit k;
    k.kit.SetFileName(dir.File("good.tar"));
    ASSERT_EQ(k.kit.Archive()->ItemCount(), 3);
    EXPECT_EQ(k.Extract("big.bin"), Text(300000, 2));
  }
  // Headers: a.txt at 0, big.bin at 512 + 1024, c.txt after big.bin's 300,032 bytes.
  const size_t second = 1536;
  const size_t third = second + 512 + 300032;
  struct Case {
    const char* what;
    size_t offset;  // a byte flipped there, or the length the file is cut to
    bool cut;
  };
  for (const Case& c : {Case{"size of the second header", second + 124 + 5, false},
                        Case{"name of the third header", third + 1, false},
                        Case{"mode of the first header", 100 + 3, false},
                        Case{"cut inside big.bin", second + 512 + 1000, true}}) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    if (c.cut)
      bad.resize(c.offset);
    else
      bad[c.offset] ^= 0x04;
    const std::string path = dir.File("bad.tar");
    WriteFile(path, bad);
    // No items are made up from data: the load fails as a whole and names the damage.
    TAbTarArchive tar(path, fmOpenReadWrite);
    try {
      tar.Load();
      ADD_FAILURE() << "a damaged tar loaded with " << tar.ItemCount() << " items";
    } catch (const EAbDamagedArchive& e) {
      EXPECT_EQ(e.ErrorCode(), AbDamagedArchive);
      EXPECT_NE(e.Message().find("Damaged archive - the tar "), std::string::npos) << e.Message();
    }
    EXPECT_EQ(tar.ItemCount(), 0);
    EXPECT_EQ(tar.Status(), asInvalid);
    EXPECT_EQ(LoadErrorCode(path), AbDamagedArchive);
    EXPECT_EQ(ReadFile(path), bad);
  }
}

// --- Failed entries leave nothing behind, in all three formats ---

TEST(AbPeerFaults, AFailedEntryLeavesNothingInTheCallersStream) {
  TempDir dir;
  const std::string data = Text(200000, 4);
  WriteFile(dir.File("data.txt"), data);
  Shell("cd " + dir.Path() + " && gzip -c data.txt > data.txt.gz && tar -cf data.tar data.txt && zip -q data.zip data.txt");
  const std::string gz = ReadFile(dir.File("data.txt.gz"));
  const std::string zip = ReadFile(dir.File("data.zip"));
  struct Case {
    const char* what;
    std::string file;
    std::string content;
    AnsiString entry;
    Failure failure;
  };
  std::string gz_crc = gz;
  gz_crc[gz.size() - 8] ^= 0x01;
  std::string gz_data = gz;
  gz_data[gz.size() / 2] ^= 0x55;
  std::string zip_data = zip;
  zip_data[zip.find("data.txt") + 8 + 2000] ^= 0x55;
  const std::vector<Case> cases = {
      {"gzip tail CRC", "crc.gz", gz_crc, "data.txt", {"data.txt", ecArchiveKit, AbGzipBadCRC}},
      {"gzip data", "data.gz", gz_data, "data.txt", {"data.txt", ecArchiveKit, AbBadData}},
      {"zip data", "data.zip", zip_data, "data.txt", {"data.txt", ecArchiveKit, AbBadData}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir.File(c.file), c.content);
    Kit k;
    k.kit.SetFileName(dir.File(c.file));
    bool ok = true;
    EXPECT_EQ(k.Extract(c.entry, &ok), "");
    EXPECT_FALSE(ok);
    ASSERT_EQ(k.failures.size(), 1u);
    // A flipped byte in deflated data fails either in the decoder or at the CRC.
    if (c.failure.code == AbBadData && k.failures[0].code == AbZipBadCRC) continue;
    if (c.failure.code == AbBadData && k.failures[0].code == AbGzipBadCRC) continue;
    EXPECT_EQ(k.failures[0], c.failure);
  }
  // A tar whose file is cut short after it was opened: the copy fails halfway.
  Kit k;
  k.kit.SetFileName(dir.File("data.tar"));
  Shell("truncate -s 100000 " + dir.File("data.tar"));
  bool ok = true;
  EXPECT_EQ(k.Extract("data.txt", &ok), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(k.failures.size(), 1u);
}

// --- Zip ---

TEST(AbZipPeerFaults, AWrongPasswordWithoutAHandlerFailsTheEntryOnly) {
  TempDir dir;
  WriteFile(dir.File("secret.txt"), Text(5000, 5));
  WriteFile(dir.File("stored.txt"), Text(300, 6));
  WriteFile(dir.File("plain.txt"), "not secret");
  // The traditional encryption checks one byte: made again until the wrong password
  // fails that check for both entries (as Python's zipfile finds).
  const std::string check =
      "import zipfile\n"
      "z = zipfile.ZipFile('mix.zip')\n"
      "for n in ('secret.txt', 'stored.txt'):\n"
      "    try:\n"
      "        z.open(n, pwd=b'spatne').close()\n"
      "        raise SystemExit(1)\n"
      "    except RuntimeError:\n"
      "        pass\n";
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 20);
    Shell("cd " + dir.Path() + " && rm -f mix.zip && zip -q -P heslo mix.zip secret.txt" +
          " && zip -q -0 -P heslo mix.zip stored.txt && zip -q mix.zip plain.txt");
    if (RunShell("cd " + dir.Path() + " && python3 -c \"" + check + "\"").exit_code == 0) break;
  }
  for (const char* password : {"spatne", ""}) {
    SCOPED_TRACE(password);
    Kit k;
    k.kit.SetPassword(password);
    k.kit.SetFileName(dir.File("mix.zip"));
    EXPECT_EQ(k.Extract("secret.txt"), "");
    EXPECT_EQ(k.Extract("stored.txt"), "");
    EXPECT_EQ(k.failures, (std::vector<Failure>{{"secret.txt", ecArchiveKit, AbInvalidPassword},
                                                {"stored.txt", ecArchiveKit, AbInvalidPassword}}));
    // The archive stays usable, for streams and for files.
    EXPECT_EQ(k.Extract("plain.txt"), "not secret");
    TAbArchive* a = k.kit.Archive();
    a->SetBaseDirectory(dir.Path());
    EXPECT_THROW(a->ExtractItemAt(a->FindFile("secret.txt"), "out.txt"), EAbZipInvalidPassword);
    EXPECT_EQ(a->Status(), asIdle);
    EXPECT_EQ(k.Extract("plain.txt"), "not secret");
  }
  // The right password still opens them.
  Kit k;
  k.kit.SetPassword("heslo");
  k.kit.SetFileName(dir.File("mix.zip"));
  EXPECT_EQ(k.Extract("secret.txt"), Text(5000, 5));
  EXPECT_EQ(k.Extract("stored.txt"), Text(300, 6));
  EXPECT_TRUE(k.failures.empty());
}

TEST(AbZipPeerFaults, AnEntryCannotExpandPastTheSizeItDeclares) {
  TempDir dir;
  const std::string path = dir.File("bomb.zip");
  // Python writes 4 MB of zeros (a few KB deflated); the headers then claim 10 bytes.
  Shell("python3 -c \"import zipfile; z = zipfile.ZipFile('" + path +
        "', 'w', zipfile.ZIP_DEFLATED); z.writestr('bomb.bin', bytes(4 << 20)); z.writestr('ok.txt', 'ok'); z.close()\"");
  std::string zip = ReadFile(path);
  auto put32 = [&zip](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) zip[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  put32(zip.find("PK\x03\x04") + 22, 10);
  put32(zip.find("PK\x01\x02") + 24, 10);
  WriteFile(path, zip);

  // Records the largest size the caller's stream ever reached.
  class Watched : public TMemoryStream {
   public:
    int64_t peak = 0;
    int32_t Write(const void* Buffer, int32_t Count) override {
      const int32_t n = TMemoryStream::Write(Buffer, Count);
      peak = std::max(peak, Size());
      return n;
    }
  };
  Kit k;
  k.kit.SetFileName(path);
  Watched out;
  EXPECT_FALSE(k.kit.ExtractToStream("bomb.bin", out));
  EXPECT_EQ(k.failures, (std::vector<Failure>{{"bomb.bin", ecArchiveKit, AbBadData}}));
  EXPECT_LE(out.peak, 10);
  EXPECT_EQ(out.Size(), 0);
  TAbArchive* a = k.kit.Archive();
  try {
    a->TestItemAt(a->FindFile("bomb.bin"));
    ADD_FAILURE() << "the test passed";
  } catch (const EAbBadData& e) {
    EXPECT_NE(e.Message().find("more than the 10 bytes"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(k.Extract("ok.txt"), "ok");
}

TEST(AbZipPeerFaults, StreamingWritersAreReadAndDamageIsNamed) {
  TempDir dir;
  const std::string data = Text(50000, 7);
  WriteFile(dir.File("data.txt"), data);
  // Info-ZIP reading standard input writes version 4.5 with Zip64 local fields; into
  // a pipe it adds data descriptors. Python into a pipe writes data descriptors too.
  Shell("cd " + dir.Path() + " && cat data.txt | zip -q - - > seek.zip && cat data.txt | zip -q - - | cat > pipe.zip");
  Shell("cd " + dir.Path() +
        " && python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED);"
        " z.writestr('data.txt', open('data.txt').read()); z.close()\" | cat > python.zip");
  for (const char* name : {"seek.zip", "pipe.zip", "python.zip"}) {
    SCOPED_TRACE(name);
    Kit k;
    k.kit.SetFileName(dir.File(name));
    TAbArchive* a = k.kit.Archive();
    ASSERT_EQ(a->ItemCount(), 1);
    const AnsiString entry = a->Items(0)->FileName();
    EXPECT_EQ(k.Extract(entry), data);
    EXPECT_NO_THROW(a->TestItemAt(0));
    EXPECT_TRUE(k.failures.empty());
  }

  // Cut short anywhere (the end record lost), or with its directory misplaced: a
  // damaged zip, not an unknown type.
  WriteFile(dir.File("other.txt"), Text(3000, 8));
  Shell("cd " + dir.Path() + " && zip -q two.zip data.txt other.txt");
  const std::string two = ReadFile(dir.File("two.zip"));
  std::string misplaced = two;
  const size_t end = two.rfind("PK\x05\x06");
  misplaced[end + 16] = static_cast<char>(0xF0);
  for (const std::string& bad : {two.substr(0, 100), two.substr(0, two.size() / 2), two.substr(0, two.size() - 10),
                                 two.substr(0, end + 10), misplaced}) {
    SCOPED_TRACE(bad.size());
    WriteFile(dir.File("bad.zip"), bad);
    EXPECT_EQ(LoadErrorCode(dir.File("bad.zip")), AbDamagedArchive);
    EXPECT_EQ(ReadFile(dir.File("bad.zip")), bad);
  }

  // An end record that names disks no volume has (disk 65,280, its directory on disk
  // 65,535), found by fuzzing: the reader took the same file for volume after volume and
  // read entries without end until memory ran out. The directory's stated size bounds it.
  const std::string numbered = FromHex(
      "504b0304140000000800ba898a5df309bf1b2900000029000000100000004964656e746966696b6163652e747874f34c49cd"
      "2bc94ccbcc4e4c4e55282e49cccb04d2c6bc5c01458915a9560a61a925a945997989bc5c00504b0304140000000800ba898a"
      "5d2a86eec909000000070000001100000062696e2e64617463606462feffef2f00504b0304140000000800ba898a5d6ef425"
      "d70e0000000c00000009000000637a6563b8090e32fc7f0000f0456ab6c28bd4a2bcbf00504b03040a0000000000ba898a5d"
      "00000000000000000000000009000000656d7074792e646174504b0304140000000800ba898a5d78e13e7c08000000580200"
      "000a0000007265706561742e646174731c05a380060000504b01021400140000000800ba898a5df309bf1b29000000290000"
      "001064656e746966696b6163652e747874f34c49cd2bc94ccbcc4e4c4e55282e49cccb04d2c6bc5c01458915a9560a61a925"
      "a945997989bc5c00504b0304140000000800ba898a5d2a86eec909000000070000000700000062696e2e64617463606462fe"
      "ffef2f00504b0304140000000800ba898a5d6ef425d70e0000000c00000009000000637a6563682e747874eb9afbf0456ab6"
      "c28bd4a283838383838383838383838383838383838383838383838383838383838383838383838383838383838383838383"
      "8383838383838383838383838383838383838383838383838383838383838383838383bcbf00504b03040a0000000000ba89"
      "8a5d00000000000000000000000009000000656d7074792e646174504b0304140000000800ba898a5d78e13e7c0800000058"
      "0200000a000000726570000000001000ed41000000007375622f5554050003d0dd1a6b2e646174504b01021e030a00020000"
      "00ba898a5df309bf1b2900000029000000100000000000000001000000a4810000000049504b0304140000000800ba898a5d"
      "f309bf1b290061504b050600ffffffff00050019010000110100000000");
  WriteFile(dir.File("numbered.zip"), numbered);
  EXPECT_EQ(LoadErrorCode(dir.File("numbered.zip")), AbDamagedArchive);

  // A feature the kit does not read is named: strong encryption, bzip2.
  std::string strong = two;
  strong[strong.find("PK\x01\x02") + 8] |= 0x41;
  strong[strong.find("PK\x03\x04") + 6] |= 0x41;
  std::string bzip2 = two;
  const size_t central = bzip2.find("PK\x01\x02");
  bzip2[central + 6] = 46;
  bzip2[central + 10] = 12;
  struct Case {
    std::string content;
    const char* named;
  };
  for (const Case& c : {Case{strong, "strong encryption"}, Case{bzip2, "BZIP2"}}) {
    SCOPED_TRACE(c.named);
    WriteFile(dir.File("feature.zip"), c.content);
    Kit k;
    k.kit.SetFileName(dir.File("feature.zip"));
    EXPECT_EQ(k.Extract("data.txt"), "");
    EXPECT_EQ(k.failures, (std::vector<Failure>{{"data.txt", ecArchiveKit, AbUnsupportedFeature}}));
    try {
      k.kit.Archive()->TestItemAt(0);
      ADD_FAILURE() << "the test passed";
    } catch (const EAbUnsupportedFeature& e) {
      EXPECT_NE(e.Message().find(c.named), std::string::npos) << e.Message();
    }
    EXPECT_EQ(k.Extract("other.txt"), Text(3000, 8));
  }

  // Damaged deflate data reaches the failure event as damaged data, not as "other".
  std::string broken = two;
  const size_t lfh = broken.find("PK\x03\x04");
  const size_t extra = static_cast<uint8_t>(broken[lfh + 28]) | (static_cast<uint8_t>(broken[lfh + 29]) << 8);
  broken[lfh + 30 + 8 + extra] = static_cast<char>(0x07);  // the first block: final, type 3 (invalid)
  WriteFile(dir.File("broken.zip"), broken);
  Kit k;
  k.kit.SetFileName(dir.File("broken.zip"));
  EXPECT_EQ(k.Extract("data.txt"), "");
  EXPECT_EQ(k.failures, (std::vector<Failure>{{"data.txt", ecArchiveKit, AbBadData}}));
}

// --- Links inside the extraction's base directory ---

// What a folder holds: each name with its kind, mode, time and data.
std::map<std::string, std::string> Snapshot(const std::string& Dir) {
  std::map<std::string, std::string> all;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Dir)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtime);
    if (S_ISREG(st.st_mode)) what += " " + ReadFile(e.path());
    all[e.path().string()] = what;
  }
  return all;
}

// The peers whose archives of src's folder d/e (f.txt, ro.txt, x.sh) the extraction tests
// read: Info-ZIP, Python's zipfile, the kit's own zip (own.zip, made by the caller, when
// asked), GNU tar plain and gzipped, and gzip (one entry, extracted under the path the
// caller names).
struct ExtractionPeer {
  const char* label;
  std::string archive;
  std::string make;
};
std::vector<ExtractionPeer> ExtractionPeers(const TempDir& dir, const std::string& src, bool own_zip) {
  std::vector<ExtractionPeer> peers = {
      {"Info-ZIP zip", dir.File("a.zip"), "cd " + src + " && zip -qrX " + dir.File("a.zip") + " d"},
      {"Python zipfile", dir.File("p.zip"),
       "cd " + src + " && python3 -c \"import zipfile; z = zipfile.ZipFile('" + dir.File("p.zip") +
           "', 'w', zipfile.ZIP_DEFLATED); [z.write('d/e/' + n) for n in ('f.txt', 'ro.txt', 'x.sh')]; z.close()\""},
  };
  if (own_zip) peers.push_back({"the kit's zip", dir.File("own.zip"), "true"});
  peers.push_back({"GNU tar", dir.File("a.tar"), "tar -C " + src + " -cf " + dir.File("a.tar") + " d"});
  peers.push_back({"GNU tar, gzipped", dir.File("a.tgz"), "tar -C " + src + " -czf " + dir.File("a.tgz") + " d"});
  peers.push_back({"gzip", dir.File("f.txt.gz"), "gzip -c " + src + "/d/e/f.txt > " + dir.File("f.txt.gz")});
  return peers;
}

// Archives of GNU tar (plain and gzipped), gzip, Info-ZIP and Python's zipfile are
// extracted into a folder where someone planted symbolic links: as the entry's folder, as
// a folder deeper on the way, or under the entry's own name. Nothing is written, made or
// changed through a link: an entry whose folder is a link is refused, a link under the
// entry's name is replaced by the entry's file. Entries: a plain file, a read-only one and
// an executable one (the date and the mode are set after the data).
TEST(AbPeerFaults, ExtractionNeverWritesThroughALinkInsideTheBaseDirectory) {
  TempDir dir;
  const std::string src = dir.File("src");
  std::filesystem::create_directories(src + "/d/e");
  const std::map<std::string, mode_t> kinds = {{"f.txt", 0644}, {"ro.txt", 0444}, {"x.sh", 0755}};
  for (const auto& [name, mode] : kinds) {
    WriteFile(src + "/d/e/" + name, "entry " + name);
    ::chmod((src + "/d/e/" + name).c_str(), mode);
  }
  Shell("touch -d '2001-02-03 04:05:06' " + src + "/d/e/*");
  const std::vector<ExtractionPeer> peers = ExtractionPeers(dir, src, false);
  enum class Where { EntrysFolder, DeeperFolder, EntrysName };
  const std::pair<Where, const char*> wheres[] = {
      {Where::EntrysFolder, "d is a link"}, {Where::DeeperFolder, "d/e is a link"}, {Where::EntrysName, "d/e/<name> is a link"}};
  for (const ExtractionPeer& peer : peers) {
    Shell(peer.make);
    for (const auto& [where, where_label] : wheres) {
      SCOPED_TRACE(std::string(peer.label) + ", " + where_label);
      const std::string out = dir.File("out");
      const std::string outside = dir.File("outside");
      std::filesystem::remove_all(out);
      std::filesystem::remove_all(outside);
      std::filesystem::create_directories(outside);
      std::filesystem::create_directories(out);
      for (const auto& kind : kinds) WriteFile(outside + "/" + kind.first, "private " + kind.first);
      Shell("chmod 600 " + outside + "/* && touch -d '1999-01-01' " + outside + "/*");
      if (where == Where::EntrysFolder) {
        std::filesystem::create_directory_symlink(outside, out + "/d");
      } else if (where == Where::DeeperFolder) {
        std::filesystem::create_directories(out + "/d");
        std::filesystem::create_directory_symlink(outside, out + "/d/e");
      } else {
        std::filesystem::create_directories(out + "/d/e");
        for (const auto& kind : kinds) std::filesystem::create_symlink(outside + "/" + kind.first, out + "/d/e/" + kind.first);
      }
      const auto before = Snapshot(outside);

      Kit k;
      k.kit.SetTarAutoHandle(true);  // a gzipped tar lists the tar's entries
      k.kit.SetFileName(peer.archive);
      TAbArchive* a = k.kit.Archive();
      ASSERT_NE(a, nullptr);
      a->SetBaseDirectory(out);
      a->SetExtractOptions(TAbExtractOptions{eoCreateDirs, eoRestorePath});
      const bool gzip = peer.label == std::string("gzip");
      std::vector<std::string> extracted, refused;
      for (int32_t i = 0; i < a->ItemCount(); ++i) {
        const AnsiString name = gzip ? AnsiString("d/e/f.txt") : a->Items(i)->FileName();
        if (name.empty() || name.back() == '/') continue;  // a folder's own entry
        const size_t failed = k.failures.size();
        try {
          a->ExtractItemAt(i, name);
        } catch (const EAbException& e) {
          EXPECT_EQ(e.ErrorCode(), AbUnsafeName) << name << ": " << e.Message();
          EXPECT_NE(e.Message().find("symbolic link"), std::string::npos) << e.Message();
          refused.push_back(name);
          continue;
        }
        (k.failures.size() > failed ? refused : extracted).push_back(name);
      }
      k.kit.CloseArchive();

      // Nothing outside was written, made, or given another mode or date.
      EXPECT_EQ(Snapshot(outside), before);
      const size_t entries = gzip ? 1 : kinds.size();
      if (where == Where::EntrysName) {
        EXPECT_TRUE(refused.empty());
        ASSERT_EQ(extracted.size(), entries);
        for (const std::string& name : extracted) {
          const std::string file = out + "/" + name;
          const std::string base = name.substr(name.rfind('/') + 1);
          struct stat st;
          ASSERT_EQ(::lstat(file.c_str(), &st), 0) << name;
          EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
          EXPECT_EQ(ReadFile(file), "entry " + base);
          struct stat source;
          ASSERT_EQ(::stat((src + "/d/e/" + base).c_str(), &source), 0);
          EXPECT_EQ(st.st_mtime, source.st_mtime) << name;
          // The zips keep the Unix mode; a tar gives its read-only bit.
          if (peer.archive.ends_with(".zip"))
            EXPECT_EQ(st.st_mode & 0777, kinds.at(base)) << name;
          else if (!gzip)
            EXPECT_EQ((st.st_mode & 0222) == 0, kinds.at(base) == 0444) << name;
        }
      } else {
        EXPECT_TRUE(extracted.empty());
        EXPECT_EQ(refused.size(), entries);
        // The link stays as it was; nothing else was made beside it.
        EXPECT_EQ(Snapshot(out).size(), where == Where::EntrysFolder ? 1u : 2u);
      }
    }
  }
}

// An archive that calls Before as each entry's data begins.
template <class Base>
class Swapping : public Base {
 public:
  Swapping(const std::string& file, std::function<void()> before)
      : Base(AnsiString(file), fmOpenReadWrite | fmShareDenyNone), before_(std::move(before)) {}
  void ExtractItemToStreamAt(int32_t Index, TStream& Stream) override {
    before_();
    Base::ExtractItemToStreamAt(Index, Stream);
  }

 private:
  std::function<void()> before_;
};

// While an entry is written, somebody who may write the extraction folder renames the
// work file away and puts a link to a file of the extracting user under its name: nothing
// is written, dated or given a mode through the link, and the entry's name never becomes
// the link (the entry fails instead). Or they give the work file a second name, the
// entry's own: the entry still ends under its name alone, whole, and no work file is
// left beside it. Archives of Info-ZIP, Python's zipfile, the kit's own writer, GNU tar
// (plain and gzipped) and gzip.
TEST(AbPeerFaults, AWorkFileReplacedByALinkWhileItIsWrittenNeverTakesTheEntrysName) {
  TempDir dir;
  const std::string src = dir.File("src");
  std::filesystem::create_directories(src + "/d/e");
  const std::map<std::string, mode_t> kinds = {{"f.txt", 0644}, {"ro.txt", 0444}, {"x.sh", 0755}};
  for (const auto& [name, mode] : kinds) {
    WriteFile(src + "/d/e/" + name, Text(300000, static_cast<int>(name.size())));
    ::chmod((src + "/d/e/" + name).c_str(), mode);
  }
  Shell("touch -d '2001-02-03 04:05:06' " + src + "/d/e/*");
  const auto own_zip = [&](const std::string& zip) {
    Kit k;
    k.kit.SetFileName(zip);
    for (const auto& kind : kinds) k.kit.AddFiles(src + "/d/e/" + kind.first, 63);
    k.kit.CloseArchive();
  };
  own_zip(dir.File("own.zip"));
  const std::vector<ExtractionPeer> peers = ExtractionPeers(dir, src, true);
  enum class Move { LinkInItsPlace, LinkedUnderTheEntrysName };
  for (const ExtractionPeer& peer : peers) {
    for (const Move move : {Move::LinkInItsPlace, Move::LinkedUnderTheEntrysName}) {
      SCOPED_TRACE(std::string(peer.label) +
                   (move == Move::LinkInItsPlace ? ", a link in its place" : ", linked under the entry's name"));
      Shell(peer.make);
      const std::string out = dir.File("out");
      const std::string outside = dir.File("outside");
      std::filesystem::remove_all(out);
      std::filesystem::remove_all(outside);
      std::filesystem::create_directories(outside);
      std::filesystem::create_directories(out + "/d/e");
      WriteFile(outside + "/private", "private");
      Shell("chmod 600 " + outside + "/private && touch -d '1999-01-01' " + outside + "/private");
      const auto before = Snapshot(outside);

      int swaps = 0;
      bool swapped = false;
      std::string entry_name;  // the name the entry being written takes
      const auto swap = [&] {
        if (swapped) return;
        for (const auto& e : std::filesystem::directory_iterator(out + "/d/e")) {
          const std::string name = e.path().filename().string();
          if (name.rfind("Qor", 0) != 0 || !name.ends_with(".TMP")) continue;
          if (move == Move::LinkedUnderTheEntrysName) {
            std::filesystem::create_hard_link(e.path(), out + "/" + entry_name);
            swapped = true;
            ++swaps;
            return;
          }
          std::filesystem::rename(e.path(), out + "/aside-" + std::to_string(swaps));
          std::filesystem::create_symlink(outside + "/private", e.path());
          swapped = true;
          ++swaps;
          return;
        }
      };
      const bool zip = peer.archive.ends_with(".zip");
      const bool gzip = peer.label == std::string("gzip");
      // A zip reports its progress while an entry is written; a tar's or gzip's entry is
      // swapped as its data begins.
      Kit k;
      std::unique_ptr<TAbArchive> own;
      TAbArchive* a = nullptr;
      if (zip) {
        k.kit.OnArchiveItemProgress = [&](TObject*, TAbArchiveItem*, uint8_t, bool&) { swap(); };
        k.kit.SetFileName(peer.archive);
        a = k.kit.Archive();
      } else if (peer.archive.ends_with(".tar")) {
        own = std::make_unique<Swapping<TAbTarArchive>>(peer.archive, swap);
        a = own.get();
      } else {
        auto gz = std::make_unique<Swapping<TAbGzipArchive>>(peer.archive, swap);
        if (peer.archive.ends_with(".tgz")) gz->SetHoldsTar(true);
        gz->SetAutoOpenTar(true);
        own = std::move(gz);
        a = own.get();
      }
      ASSERT_NE(a, nullptr);
      if (!zip) a->Load();
      a->SetBaseDirectory(out);
      a->SetExtractOptions(TAbExtractOptions{eoCreateDirs, eoRestorePath});
      int32_t entries = 0;
      for (int32_t i = 0; i < a->ItemCount(); ++i) {
        const AnsiString listed = a->Items(i)->FileName();
        if (listed.empty() || listed.back() == '/') continue;  // a folder's own entry
        ++entries;
        const AnsiString name = "d/e/" + (gzip ? AnsiString("f.txt") : listed.substr(listed.rfind('/') + 1));
        swapped = false;
        entry_name = name;
        bool failed = false;
        try {
          a->ExtractItemAt(i, name);
        } catch (const Exception&) {
          // Failed as it should; what matters is what is left.
          failed = true;
        }
        struct stat st;
        if (move == Move::LinkedUnderTheEntrysName) {
          // One file, two names: the rename between them changes nothing by itself.
          EXPECT_FALSE(failed) << name;
          ASSERT_EQ(::lstat((out + "/" + name).c_str(), &st), 0) << name;
          EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
          EXPECT_EQ(st.st_nlink, 1u) << name << ": the work file's name is left";
          EXPECT_EQ(ReadFile(out + "/" + name), ReadFile(src + "/" + name)) << name;
        } else if (::lstat((out + "/" + name).c_str(), &st) == 0) {
          EXPECT_FALSE(S_ISLNK(st.st_mode)) << name << " became the link";
          if (S_ISREG(st.st_mode) && !swapped)
            EXPECT_EQ(ReadFile(out + "/" + name), ReadFile(src + "/" + name)) << name;
        }
      }
      if (zip) k.kit.CloseArchive();
      own.reset();
      EXPECT_EQ(swaps, entries);
      EXPECT_EQ(Snapshot(outside), before) << "written, dated or given a mode through the link";
      for (const auto& e : std::filesystem::directory_iterator(out + "/d/e"))
        EXPECT_FALSE(e.path().filename().string().ends_with(".TMP")) << e.path() << " is left";
    }
  }
}

// --- A new archive under a name others may write ---

// A new archive (zip, tar, gzip) is made under a name in a folder others may write
// into, where somebody has put a link to a file not made yet, a link to a private file or
// a second name of it (put there after the kit looked at the name, when it makes the
// archive's file), or a pipe. Nothing is made, written or emptied through them: the
// archive fails, the files outside are as they were. Under a free name the peers read
// the archive made.
TEST(AbPeerFaults, ANewArchiveNeverLandsInAnotherFileUnderItsName) {
  TempDir dir;
  const std::string outside = dir.File("outside");
  std::filesystem::create_directories(outside);
  WriteFile(outside + "/private", "private");
  ::chmod((outside + "/private").c_str(), 0600);
  const std::string entry = dir.File("entry.txt");
  WriteFile(entry, Text(20000, 5));
  enum class Under { Nothing, LinkToNothing, LinkToPrivate, SecondName, Pipe };
  // What each peer reads of the archive (NAME): the entry's name.
  const std::map<std::string, std::string> peer_lists = {
      {".zip", "unzip -Z1 NAME"},
      {".tar", "tar -tf NAME"},
      {".gz", "gzip -dc NAME | cmp - " + entry + " && echo entry.txt"}};
  int n = 0;
  for (const auto& [ext, list] : peer_lists) {
    for (const Under under : {Under::Nothing, Under::LinkToNothing, Under::LinkToPrivate, Under::SecondName, Under::Pipe}) {
      const std::string name = dir.File("new" + std::to_string(++n) + ext);
      SCOPED_TRACE(name + " " + std::to_string(static_cast<int>(under)));
      const std::string made_outside = outside + "/made" + std::to_string(n);
      if (under == Under::LinkToNothing) std::filesystem::create_symlink(made_outside, name);
      if (under == Under::LinkToPrivate) std::filesystem::create_symlink(outside + "/private", name);
      if (under == Under::SecondName) std::filesystem::create_hard_link(outside + "/private", name);
      if (under == Under::Pipe) ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
      const auto before = Snapshot(outside);
      bool made = false;
      try {
        if (under == Under::LinkToPrivate || under == Under::SecondName) {
          // The kit found the name free and makes the archive's file now.
          TAbSpanStream stream(name, 0, mtLocal, TAbSpanStream::kCreateMode);
          stream.Write("PK", 2);
        } else {
          Kit k;
          k.kit.SetFileName(name);
          k.kit.AddFiles(entry, 63);
          k.kit.CloseArchive();
        }
        made = true;
      } catch (const Exception&) {
      }
      EXPECT_EQ(made, under == Under::Nothing);
      EXPECT_EQ(Snapshot(outside), before) << "made, written or emptied through " << name;
      EXPECT_FALSE(std::filesystem::exists(made_outside));
      if (under == Under::Nothing) {
        std::string line = list;
        line.replace(line.find("NAME"), 4, name);
        const auto r = RunCommand({"sh", "-c", line});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("entry.txt"), std::string::npos) << r.output;
      }
    }
  }
}

}  // namespace abpeerfaults_test
}  // namespace pelvar
