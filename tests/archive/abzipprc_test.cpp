// Zip item processing against real peers: archives the kit writes pass unzip and
// Python's zipfile and carry the header values of their method; archives of zip and
// Python (stored, deflated, encrypted, with differing local and central extra
// fields) extract byte-exactly; wrong passwords, damaged data and aborts end in one
// clear failure and never in a partial output file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "archive/abdfcrys.h"
#include "archive/abunzprc.h"
#include "archive/abutils.h"
#include "archive/abzipprc.h"
#include "platform/codepage.h"
#include "support/process.h"

namespace pelvar {
namespace abzipprc_test {

using test::ReadFile;
using test::RunCommand;
using test::RunShell;
using test::TempDir;
using test::WriteFile;

// Checks the zip item code in both directions against independent tools. Archives saved by the kit
// are tested and unpacked by unzip and Python's zipfile, and archives made by those peers are
// loaded, tested and extracted by the kit. Small helpers generate repeatable data, wire the zip
// functions into an archive object and compare results. Each test works in its own temporary
// directory. An archive needs its handlers installed before it compresses or extracts, and a saved
// archive is closed before a peer or a second archive object reads it. The failure tests edit
// single bytes or abort from the progress event.
constexpr uint16_t kOpenRead = fmOpenRead | fmShareDenyNone;
constexpr uint16_t kCreate = 0xFFFF;

// Any failure of stat counts as absence, and a directory counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Byte equality that reports the first difference instead of both contents.
::testing::AssertionResult SameBytes(const std::string& Actual, const std::string& Expected) {
  if (Actual == Expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < Actual.size() && at < Expected.size() && Actual[at] == Expected[at]) ++at;
  // If one string is a prefix of the other, the loop stops at the shorter length, so sizes 3 and 5
  // with equal starts report a difference at 3.
  return ::testing::AssertionFailure() << "sizes " << Actual.size() << " and " << Expected.size()
                                       << ", first difference at " << at;
}

// The archive model reaches the zip code through these five function pointers: two for adding, two
// for extracting and one for testing. They have to be set before Save, an extraction or TestItemAt
// runs on the archive.
void InstallHandlers(TAbZipArchive& Archive) {
  Archive.InsertHelper = AbZipFromFile;
  Archive.InsertFromStreamHelper = AbZipFromStream;
  Archive.ExtractHelper = AbUnzipToFile;
  Archive.ExtractToStreamHelper = AbUnzipToStream;
  Archive.TestHelper = AbTestZipItem;
}

// Returns a loaded archive that the caller owns. Passwords and event handlers are set afterwards,
// since Load needs neither for the archives used here, encrypted ones included.
std::unique_ptr<TAbZipArchive> OpenZip(const std::string& path) {
  auto zip = std::make_unique<TAbZipArchive>(path, kOpenRead);
  InstallHandlers(*zip);
  zip->Load();
  return zip;
}

// Text that deflates well.
std::string Text(size_t n) {
  std::string s;
  // The running number makes each line differ while the rest repeats. The loop overshoots and the
  // string is then cut to exactly n bytes, which may split a multi-byte character, so treat the
  // result as bytes. A shorter text is always a prefix of a longer one.
  for (int i = 0; s.size() < n; ++i) s += "Radek " + std::to_string(i) + ": pacient, vyšetření, očkování.\n";
  s.resize(n);
  return s;
}

// Binary data that deflates partly: runs, counters and noise.
std::string Binary(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same bytes on every run.
    // The generator also advances in the blocks that do not use it.
    x = x * 1664525u + 1013904223u;
    // Blocks of 512 bytes repeat in threes: bytes 0 to 511 are noise, 512 to 1535 a counter, and
    // noise returns at 1536. Byte 600 is 600 % 251 = 98. Noise comes from the top byte because the
    // low bits of such a generator repeat after short periods.
    s[i] = static_cast<char>((i / 512) % 3 == 0 ? (x >> 24) : (i % 251));
  }
  return s;
}

// Extracts every entry with Python, "name=<hex md5>" lines, or the error.
std::string PythonDigest(const std::string& path, const std::string& pwd = {}) {
  // An empty password argument becomes None, so plain archives use the same script. Sorting the
  // names makes the output independent of the order of entries, and z.read checks the CRC of what
  // it returns.
  const char* script =
      "import sys, zipfile, hashlib\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "pwd = sys.argv[2].encode() if sys.argv[2] else None\n"
      "for n in sorted(z.namelist()): print(n + '=' + hashlib.md5(z.read(n, pwd=pwd)).hexdigest())\n";
  const auto r = RunCommand({"python3", "-c", script, path, pwd});
  // The prefix keeps an error text from ever equalling a list of digests, so a comparison fails
  // and shows the message.
  return r.exit_code == 0 ? r.output : "FAILED: " + r.output;
}

// Prints the same lines as PythonDigest for files on disk, given as pairs of entry name and path.
// The pairs are not sorted here, so a caller must list them in name order for the two outputs to
// match.
std::string LocalDigest(const std::vector<std::pair<std::string, std::string>>& files) {
  // Under python3 -c, argv[0] is "-c", so names sit at the odd positions from 1 and paths at the
  // even ones from 2.
  std::string script = "import sys, hashlib\nfor n, p in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                       "  print(n + '=' + hashlib.md5(open(p, 'rb').read()).hexdigest())\n";
  std::vector<std::string> argv = {"python3", "-c", script};
  for (const auto& [name, path] : files) {
    argv.push_back(name);
    argv.push_back(path);
  }
  return RunCommand(argv).output;
}

// Goes through ExtractToStream, which hands a failure to OnProcessItemFailure instead of throwing.
// A failed entry therefore comes back as an empty string, and callers notice it by comparing the
// contents or by counting reports.
std::string ExtractWithKit(TAbZipArchive& Zip, const AnsiString& Name) {
  TMemoryStream out;
  Zip.ExtractToStream(Name, out);
  return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

// --- The kit writes ---

TEST(AbZipPrc, BestMethodAtMaximumPassesPeersWithThePartsHeaderValues) {
  TempDir dir("abzipprc");
  const std::string text = Text(40000);
  // Ten different digits give deflate nothing to shorten, so the best method has to fall back to
  // storing them.
  const std::string ten = "0123456789";
  const std::string big = Binary(5 * 1024 * 1024, 7);
  WriteFile(dir.File("text.txt"), text);
  WriteFile(dir.File("ten.bin"), ten);
  WriteFile(dir.File("empty.dat"), "");
  WriteFile(dir.File("big.bin"), big);
  const std::string path = dir.File("out.zip");
  {
    TAbZipArchive zip(path, kCreate);
    InstallHandlers(zip);
    zip.SetDeflationOption(doMaximum);
    // Without the stripped path the entries would carry the temporary directory in their names,
    // and neither the lookups by bare name nor the digests would match.
    zip.SetStoreOptions(zip.StoreOptions().Include(soStripPath));
    std::vector<int> progress;
    zip.OnArchiveItemProgress = [&](TObject*, TAbArchiveItem*, uint8_t p, bool&) { progress.push_back(p); };
    for (const char* name : {"text.txt", "ten.bin", "empty.dat", "big.bin"}) zip.AddFiles(dir.File(name), 0);
    zip.Save();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
  }
  EXPECT_EQ(RunCommand({"unzip", "-t", path}).exit_code, 0) << RunCommand({"unzip", "-t", path}).output;
  const auto py = RunCommand({"python3", "-m", "zipfile", "-t", path});
  EXPECT_EQ(py.exit_code, 0) << py.output;

  // Listed alphabetically, as PythonDigest prints them, although the files were added in another
  // order.
  const std::string expected = LocalDigest({{"big.bin", dir.File("big.bin")},
                                            {"empty.dat", dir.File("empty.dat")},
                                            {"ten.bin", dir.File("ten.bin")},
                                            {"text.txt", dir.File("text.txt")}});
  EXPECT_EQ(PythonDigest(path), expected);
  ASSERT_EQ(RunCommand({"unzip", "-q", "-d", dir.File("u"), path}).exit_code, 0);
  EXPECT_EQ(LocalDigest({{"big.bin", dir.File("u/big.bin")},
                         {"empty.dat", dir.File("u/empty.dat")},
                         {"ten.bin", dir.File("u/ten.bin")},
                         {"text.txt", dir.File("u/text.txt")}}),
            expected);

  auto zip = OpenZip(path);
  ASSERT_EQ(zip->ItemCount(), 4);
  struct Expect {
    const char* name;
    // Method 0 is stored and 8 is deflated. The version needed is ten times the version number, so
    // 10 means 1.0 and 20 means 2.0, the first with deflate.
    uint16_t method, needed, flag;
  };
  // Flag value 2 is bit 1, which marks maximum compression for deflate. The entry ten.bin carries
  // it although it ends up stored, while the empty file has no flag at all.
  for (const Expect& e : {Expect{"text.txt", 8, 20, 2}, Expect{"ten.bin", 0, 10, 2}, Expect{"empty.dat", 0, 10, 0},
                          Expect{"big.bin", 8, 20, 2}}) {
    SCOPED_TRACE(e.name);
    TAbZipItem* item = zip->ZipItems(zip->FindFile(e.name));
    EXPECT_EQ(item->CompressionMethod(), e.method);
    EXPECT_EQ(item->VersionNeededToExtract(), e.needed);
    EXPECT_EQ(item->GeneralPurposeBitFlag(), e.flag);
    // The high byte names the host system and the low byte the version, so 20 stands for host 0
    // and version 2.0.
    EXPECT_EQ(item->VersionMadeBy(), 20);
    EXPECT_TRUE(item->ExtraField().empty());
    EXPECT_NO_THROW(zip->TestItemAt(zip->FindFile(e.name)));
  }
  TAbZipItem* empty = zip->ZipItems(zip->FindFile("empty.dat"));
  // The CRC-32 of no bytes is 0.
  EXPECT_EQ(empty->CRC32(), 0u);
  EXPECT_EQ(empty->CompressedSize32(), 0u);
  EXPECT_EQ(zip->ZipItems(zip->FindFile("ten.bin"))->CompressedSize32(), 10u);
  // The limit is 40000 / 4 = 10000 bytes, which proves that the text was really compressed and not
  // just labelled as deflated.
  EXPECT_LT(zip->ZipItems(zip->FindFile("text.txt"))->CompressedSize32(), text.size() / 4);
  EXPECT_TRUE(SameBytes(ExtractWithKit(*zip, "text.txt"), text));
  EXPECT_EQ(ExtractWithKit(*zip, "ten.bin"), ten);
  EXPECT_TRUE(SameBytes(ExtractWithKit(*zip, "big.bin"), big));
}

TEST(AbZipPrc, EveryMethodAndDeflationOptionRoundTripsThroughPeers) {
  TempDir dir("abzipprc");
  // The text half ensures that deflating pays off, so the best method must choose 8 here. The
  // noise in the other half makes the compressor deal with poorly compressible blocks too.
  const std::string data = Text(20000) + Binary(30000, 3);
  struct Case {
    TAbZipSupportedMethod method;
    TAbZipDeflationOption option;
    uint16_t stored_method, flag;
  };
  // Bits 1 and 2 of the flag tell the deflate option: 0 for normal, 2 for maximum, 4 for fast and
  // 6 for super fast.
  const std::vector<Case> cases = {{smStored, doNormal, 0, 0},     {smDeflated, doNormal, 8, 0},
                                   {smDeflated, doMaximum, 8, 2},  {smDeflated, doFast, 8, 4},
                                   {smDeflated, doSuperFast, 8, 6}, {smBestMethod, doNormal, 8, 0}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const std::string path = dir.File("m" + std::to_string(i) + ".zip");
    {
      TAbZipArchive zip(path, kCreate);
      InstallHandlers(zip);
      zip.SetCompressionMethodToUse(c.method);
      zip.SetDeflationOption(c.option);
      TMemoryStream in;
      in.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));  // left at its end
      // The archive reads from this stream during Save, so the stream has to live until Save
      // returns.
      zip.SetInStream(&in);
      auto item = zip.CreateItem("data.bin");
      // This action makes Save take the data from the input stream; no file called data.bin exists
      // in the directory.
      item->SetAction(aaStreamAdd);
      zip.ItemList().Add(std::move(item));
      // The item went into the list directly and not through AddFiles, so the test marks the
      // archive as changed itself before saving.
      zip.SetIsDirty(true);
      zip.Save();
    }
    EXPECT_EQ(RunCommand({"unzip", "-t", path}).exit_code, 0);
    // With -p, unzip writes only the contents of the entry to its output, which allows a byte
    // comparison without a file.
    EXPECT_TRUE(SameBytes(RunCommand({"unzip", "-p", path, "data.bin"}).output, data));
    auto zip = OpenZip(path);
    EXPECT_EQ(zip->ZipItems(0)->CompressionMethod(), c.stored_method);
    EXPECT_EQ(zip->ZipItems(0)->GeneralPurposeBitFlag(), c.flag);
    EXPECT_TRUE(SameBytes(ExtractWithKit(*zip, "data.bin"), data));
  }
}

// --- Peers write ---

TEST(AbZipPrc, PeerArchivesExtractAndTestByteExactly) {
  TempDir dir("abzipprc");
  ASSERT_EQ(RunCommand({"mkdir", dir.File("src")}).exit_code, 0);
  const std::string text = Text(70000);
  const std::string bin = Binary(200000, 11);
  WriteFile(dir.File("src/a.txt"), text);
  WriteFile(dir.File("src/b.bin"), bin);
  WriteFile(dir.File("src/c.dat"), "");
  const std::string src = dir.File("src");
  struct Peer {
    std::string name;
    std::string command;
  };
  // Entries are written under bare names relative to the current directory, so the script has to
  // run inside src.
  const char* py =
      "import zipfile, sys\n"
      "m = zipfile.ZIP_DEFLATED if sys.argv[2] == 'd' else zipfile.ZIP_STORED\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', m) as z:\n"
      "  for n in ('a.txt', 'b.bin', 'c.dat'): z.write(n)\n";
  WriteFile(dir.File("mk.py"), py);
  const std::vector<Peer> peers = {
      {"zip -9", "zip -q -9 ../p.zip a.txt b.bin c.dat"},
      {"zip -9 -X", "zip -q -9 -X ../p.zip a.txt b.bin c.dat"},
      {"zip -0", "zip -q -0 ../p.zip a.txt b.bin c.dat"},
      {"python deflated", "python3 ../mk.py ../p.zip d"},
      {"python stored", "python3 ../mk.py ../p.zip s"},
      // Written to a pipe: data descriptors, zeros in the local CRC and sizes.
      {"zip to a pipe", "zip -q -9 - a.txt b.bin c.dat | cat > ../p.zip"},
  };
  for (const Peer& peer : peers) {
    SCOPED_TRACE(peer.name);
    ::unlink(dir.File("p.zip").c_str());
    // The old p.zip is removed first because zip would update an existing archive instead of
    // starting a new one. Changing into src gives bare entry names and makes ../p.zip land beside
    // it. In the pipe case the exit code is that of cat, so a failure of zip shows only when the
    // archive is loaded.
    ASSERT_EQ(RunCommand({"sh", "-c", "cd " + src + " && " + peer.command}).exit_code, 0);
    auto zip = OpenZip(dir.File("p.zip"));
    int failures = 0;
    zip->OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t) { ++failures; };
    ASSERT_EQ(zip->ItemCount(), 3);
    for (int32_t i = 0; i < zip->ItemCount(); ++i) {
      SCOPED_TRACE(zip->Items(i)->FileName());
      EXPECT_NO_THROW(zip->TestItemAt(i));
    }
    EXPECT_TRUE(SameBytes(ExtractWithKit(*zip, "a.txt"), text));
    EXPECT_TRUE(SameBytes(ExtractWithKit(*zip, "b.bin"), bin));
    EXPECT_EQ(ExtractWithKit(*zip, "c.dat"), "");
    // The counter tells a correctly extracted empty c.dat from a failed extraction, since both
    // give an empty string.
    EXPECT_EQ(failures, 0);
    zip->SetBaseDirectory(dir.Path());
    ::unlink(dir.File("b.bin").c_str());
    // The output of the previous round was deleted just before, so the comparison cannot succeed
    // on an old file.
    zip->ExtractItemAt(zip->FindFile("b.bin"), "b.bin");
    EXPECT_TRUE(SameBytes(ReadFile(dir.File("b.bin")), bin));
  }
}

TEST(AbZipPrc, Utf8NamesFromPythonExtractUnderTheirCzechName) {
  TempDir dir("abzipprc");
  const std::string path = dir.File("cz.zip");
  // Python stores a name outside ASCII as UTF-8 and sets bit 11 of the flag to say so.
  ASSERT_EQ(RunCommand({"python3", "-c",
                        "import zipfile, sys\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                        "  z.writestr('Účtenka.txt', 'žluťoučký kůň' * 50)\n",
                        path})
                .exit_code,
            0);
  auto zip = OpenZip(path);
  ASSERT_EQ(zip->ItemCount(), 1);
  // The kit holds names in the ANSI code page, while the file checked below is found under its
  // UTF-8 name. Extraction therefore has to convert the name again on its way to the file system.
  EXPECT_EQ(zip->Items(0)->FileName(), CZ("Účtenka.txt"));
  EXPECT_NO_THROW(zip->TestItemAt(0));
  zip->SetBaseDirectory(dir.Path());
  zip->ExtractItemAt(0, zip->Items(0)->FileName());
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "žluťoučký kůň";
  EXPECT_TRUE(SameBytes(ReadFile(dir.File("Účtenka.txt")), expected));
}

// Zip on Linux stores a name as the file system has it (a Unix host, no flag bit
// 11): UTF-8 names are read as UTF-8; bytes that are no UTF-8 stay OEM names.
TEST(AbZipPrc, NamesOfUnixHostsAreReadAsTheyWereStored) {
  TempDir dir("abzipprc");
  ASSERT_EQ(mkdir(dir.File("src").c_str(), 0755), 0);
  const std::string utf8 = "Účtenka č. 1.txt";
  const std::string oem = CZ("Žádanka.txt");
  // This name is put on disk in OEM bytes that do not form valid UTF-8, next to one that does, so
  // the kit must decide for each entry how to read it.
  const std::string oem_bytes = AbCharToOem(oem);
  WriteFile(dir.File("src/" + utf8), "první");
  WriteFile(dir.File("src/" + oem_bytes), "druhá");
  const std::string path = dir.File("unix.zip");
  const auto made = RunShell("cd " + dir.File("src") + " && LC_ALL=C.UTF-8 zip -q -X " + path + " *");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto zip = OpenZip(path);
  ASSERT_EQ(zip->ItemCount(), 2);
  std::vector<std::string> names;
  for (int32_t i = 0; i < 2; ++i) {
    // The high byte of this field is the host system, and 3 stands for Unix.
    EXPECT_EQ(static_cast<TAbZipItem*>(zip->Items(i))->VersionMadeBy() >> 8, 3);
    names.push_back(zip->Items(i)->FileName());
  }
  std::vector<std::string> expected{CZ(utf8), oem};
  // The order of entries follows how the shell expands the asterisk, so both lists are sorted
  // before they are compared.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  zip->SetBaseDirectory(dir.Path());
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_NO_THROW(zip->TestItemAt(i));
    zip->ExtractItemAt(i, zip->Items(i)->FileName());
  }
  EXPECT_EQ(ReadFile(dir.File(utf8)), "první");
  // The OEM name, too, ends up in UTF-8 on disk, although its source file was named in OEM bytes.
  EXPECT_EQ(ReadFile(dir.File("Žádanka.txt")), "druhá");
}

// Entries of a Unix host carry the file's mode: an extracted script stays executable
// and a read-only file read-only.
TEST(AbZipPrc, ModesOfUnixHostsAreRestored) {
  TempDir dir("abzipprc");
  ASSERT_EQ(mkdir(dir.File("src").c_str(), 0755), 0);
  WriteFile(dir.File("src/run.sh"), "#!/bin/sh\necho ok\n");
  WriteFile(dir.File("src/pevny.txt"), "read only\n");
  WriteFile(dir.File("src/plain.txt"), "plain\n");
  // The modes are set explicitly because those of newly written files depend on the umask.
  ASSERT_EQ(chmod(dir.File("src/run.sh").c_str(), 0750), 0);
  ASSERT_EQ(chmod(dir.File("src/pevny.txt").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.File("src/plain.txt").c_str(), 0640), 0);
  const std::string path = dir.File("modes.zip");
  const auto made = RunShell("cd " + dir.File("src") + " && zip -q -X " + path + " run.sh pevny.txt plain.txt");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto zip = OpenZip(path);
  ASSERT_EQ(zip->ItemCount(), 3);
  // A separate output directory keeps the source files, which already have the right modes, from
  // being mistaken for the results.
  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0755), 0);
  zip->SetBaseDirectory(dir.File("out"));
  for (int32_t i = 0; i < zip->ItemCount(); ++i) zip->ExtractItemAt(i, zip->Items(i)->FileName());
  struct Case {
    const char* name;
    mode_t mode;
  };
  for (const Case& c : {Case{"run.sh", 0750}, Case{"pevny.txt", 0444}, Case{"plain.txt", 0640}}) {
    struct stat st;
    ASSERT_EQ(::stat(dir.File(std::string("out/") + c.name).c_str(), &st), 0) << c.name;
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky, so an unexpected special bit fails as well.
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
  }
}

// --- Passwords ---

// Wrong passwords that the entry's encryption header really refuses. The header that
// zip -P writes is random, and one wrong password in 256 passes its one-byte check (the
// entry then fails later as damaged data), so a test that needs the password error
// takes its wrong answers from here.
std::vector<AnsiString> RefusedPasswords(const std::string& zip, const std::string& name, size_t count) {
  // Zip numbers are little-endian. The cast to uint8_t matters where char is signed: a byte of
  // 0x80 or more would otherwise extend its sign over the upper bits.
  auto u16 = [&](size_t o) { return static_cast<uint32_t>(uint8_t(zip[o]) | uint8_t(zip[o + 1]) << 8); };
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  // Local headers found by their signature: sizes may sit in a data descriptor.
  for (size_t o = zip.find("PK\x03\x04"); o != std::string::npos && o + 30 <= zip.size();
       o = zip.find("PK\x03\x04", o + 4)) {
    // The fixed part of a local header is 30 bytes long, with the name length at 26 and the extra
    // field length at 28. A name of 5 bytes and an extra field of 28 put the encryption header at
    // o + 63.
    const size_t header = o + 30 + u16(o + 26) + u16(o + 28);
    // The length is compared before the name, so an entry that merely starts with the name does
    // not match. The last condition makes sure that all 12 bytes of the encryption header can be
    // read.
    if (u16(o + 26) != name.size() || zip.compare(o + 30, name.size(), name) != 0 || header + 12 > zip.size())
      continue;
    // The check byte is the CRC's high byte, or the time's with a data descriptor.
    const uint32_t check = (u16(o + 6) & 8) != 0 ? u16(o + 10) << 16 : u32(o + 14);
    // Shifting the time up by 16 bits puts its high byte where the high byte of a CRC sits: a time
    // of 0x6B20 becomes 0x6B200000, with 0x6B as the check byte.
    std::vector<AnsiString> refused;
    TAbZipDecryptEngine engine;
    // The loop counts refusals and not attempts, so a candidate that happens to pass the check is
    // skipped and the next number is tried.
    for (int i = 1; refused.size() < count; ++i) {
      const AnsiString candidate = "wrong" + std::to_string(i);
      if (!engine.VerifyHeader(reinterpret_cast<const uint8_t*>(zip.data() + header), candidate, check))
        refused.push_back(candidate);
    }
    return refused;
  }
  // This records a failure but does not end the test, so a caller has to check the size of the
  // list before indexing it.
  ADD_FAILURE() << "no entry " << name;
  return {};
}

TEST(AbZipPrc, ZipPasswordArchivesAskAndRetryThenFailClearly) {
  TempDir dir("abzipprc");
  const std::string text = Text(30000);
  WriteFile(dir.File("a.txt"), text);
  WriteFile(dir.File("t.bin"), "tiny");
  const std::string path = dir.File("enc.zip");
  // The compression level applies to a whole zip run, so a second run adds t.bin as a stored entry
  // beside the deflated one.
  ASSERT_EQ(RunCommand({"sh", "-c", "cd " + dir.Path() + " && zip -q -9 -P secret enc.zip a.txt && zip -q -0 -P secret enc.zip t.bin"})
                .exit_code,
            0);

  {  // The request gives the password; both methods extract.
    auto zip = OpenZip(path);
    int asked = 0;
    zip->OnNeedPassword = [&](TObject*, AnsiString& p) {
      ++asked;
      p = "secret";
    };
    EXPECT_TRUE(SameBytes(ExtractWithKit(*zip, "a.txt"), text));
    EXPECT_EQ(ExtractWithKit(*zip, "t.bin"), "tiny");
    // One request serves both entries because the archive keeps the password it was given.
    EXPECT_EQ(asked, 1);
    EXPECT_NO_THROW(zip->TestItemAt(0));
  }
  for (const char* name : {"a.txt", "t.bin"}) {
    SCOPED_TRACE(name);
    // Wrong answers every time: asked PasswordRetries times, then the password error.
    auto zip = OpenZip(path);
    zip->SetPasswordRetries(3);
    // Three answers go to the request handler, and the fourth is set directly at the end of the
    // loop.
    const std::vector<AnsiString> wrong = RefusedPasswords(ReadFile(path), name, 4);
    ASSERT_EQ(wrong.size(), 4u);
    int asked = 0;
    // The remainder cycles through the first three answers. The counter runs on in the second
    // extraction, where requests 3 to 5 again get answers 0 to 2.
    zip->OnNeedPassword = [&](TObject*, AnsiString& p) { p = wrong[static_cast<size_t>(asked++ % 3)]; };
    TMemoryStream out;
    EXPECT_THROW(zip->ExtractItemToStreamAt(zip->FindFile(name), out), EAbZipInvalidPassword);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(out.Size(), 0);

    // Through the archive model: one failure report with the password code.
    std::vector<int32_t> codes;
    zip->OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType t, TAbErrorClass c, int32_t code) {
      EXPECT_EQ(t, ptExtract);
      EXPECT_EQ(c, ecArchiveKit);
      codes.push_back(code);
    };
    // Clears any password left over from the failed attempts, so that the next extraction has to
    // ask again.
    zip->SetPassword("");
    zip->ExtractToStream(name, out);
    // The exception that ExtractItemToStreamAt throws arrives here as its code, in a single
    // report, and ExtractToStream returns normally.
    EXPECT_EQ(codes, std::vector<int32_t>{EAbZipInvalidPassword::kCode});

    // An empty answer gives up.
    zip->SetPassword("");
    zip->OnNeedPassword = [](TObject*, AnsiString& p) { p.clear(); };
    EXPECT_THROW(zip->ExtractItemToStreamAt(zip->FindFile(name), out), EAbUserAbort);
    // No request handler and a wrong password: the password error at once.
    zip->OnNeedPassword = nullptr;
    zip->SetPassword(wrong[3]);
    EXPECT_THROW(zip->ExtractItemToStreamAt(zip->FindFile(name), out), EAbZipInvalidPassword);
  }
}

TEST(AbZipPrc, EntriesTheKitEncryptsOpenWithPeers) {
  TempDir dir("abzipprc");
  const std::string text = Text(25000);
  WriteFile(dir.File("text.txt"), text);
  WriteFile(dir.File("ten.bin"), "0123456789");
  WriteFile(dir.File("empty.dat"), "");
  const std::string path = dir.File("enc.zip");
  {
    TAbZipArchive zip(path, kCreate);
    InstallHandlers(zip);
    zip.SetPassword(CZ("tajné heslo"));
    zip.SetStoreOptions(zip.StoreOptions().Include(soStripPath));
    for (const char* name : {"text.txt", "ten.bin", "empty.dat"}) zip.AddFiles(dir.File(name), 0);
    zip.Save();
  }
  // Python decodes its arguments as text, so it gets the password in UTF-8 and encodes it to
  // cp1250 itself. For unzip the raw Windows-1250 bytes are passed.
  const std::string pwd = AnsiToUtf8(CZ("tajné heslo"));
  const std::string pwd1250 = CZ("tajné heslo");
  // The password bytes are the ANSI (Windows-1250) ones.
  const auto t = RunCommand({"unzip", "-t", "-P", pwd1250, path});
  EXPECT_EQ(t.exit_code, 0) << t.output;
  EXPECT_TRUE(SameBytes(RunCommand({"unzip", "-p", "-P", pwd1250, path, "text.txt"}).output, text));
  const char* script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "p = sys.argv[2].encode('cp1250')\n"
      "print(','.join('%s:%d:%d' % (i.filename, i.flag_bits & 9, len(z.read(i, pwd=p))) for i in z.infolist()))\n";
  // The mask 9 keeps bit 0, encrypted, and bit 3, data descriptor. Both are expected on all three
  // entries, even the empty one, whose encrypted data still decrypts to 0 bytes.
  EXPECT_EQ(RunCommand({"python3", "-c", script, path, pwd}).output, "text.txt:9:25000,ten.bin:9:10,empty.dat:9:0\n");

  auto zip = OpenZip(path);
  zip->SetPassword(CZ("tajné heslo"));
  EXPECT_TRUE(SameBytes(ExtractWithKit(*zip, "text.txt"), text));
  EXPECT_EQ(ExtractWithKit(*zip, "empty.dat"), "");
  for (int32_t i = 0; i < zip->ItemCount(); ++i) EXPECT_NO_THROW(zip->TestItemAt(i));
}

TEST(AbZipPrc, EntriesOfASpannedSetExtractFromTheirVolumes) {
  TempDir dir("abzipprc");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.bin", Binary(5000, 1)}, {"b.txt", Text(30000)}, {"c.bin", Binary(9000, 2)}};
  for (const auto& [name, data] : files) WriteFile(dir.File(name), data);
  const std::string path = dir.File("set.zip");
  {
    TAbZipArchive zip(path, kCreate);
    InstallHandlers(zip);
    // The noise in c.bin alone is six blocks of 512 bytes, or 3072, which deflate cannot shrink
    // below the threshold of 2500. The archive is therefore bound to span volumes.
    zip.SetSpanningThreshold(2500);
    zip.SetStoreOptions({soStripPath});
    for (const auto& file : files) zip.AddFiles(dir.File(file.first), 0);
    zip.Save();
    ASSERT_TRUE(zip.Spanned());
  }
  ASSERT_TRUE(Exists(dir.File("set.z02")));
  auto zip = OpenZip(path);
  ASSERT_EQ(zip->ItemCount(), 3);
  // The last entry first: each one switches to its own volume.
  for (int32_t i = 2; i >= 0; --i) {
    SCOPED_TRACE(files[static_cast<size_t>(i)].first);
    EXPECT_TRUE(SameBytes(ExtractWithKit(*zip, files[static_cast<size_t>(i)].first), files[static_cast<size_t>(i)].second));
    EXPECT_NO_THROW(zip->TestItemAt(i));
  }
}

// A set split by zip (x.z01, x.z02, ... and x.zip last, holding the end record) reads
// from the volume each entry starts on, across volume ends.
TEST(AbZipPrc, SetsSplitByZipReadFromTheirNumberedVolumes) {
  TempDir dir("abzipprc");
  // The noise blocks add up to 66880 bytes in a.bin and 83456 in c.bin. Together that is more than
  // two volumes of 65536 bytes, so split.z01 and split.z02 must both exist, and a.bin alone
  // already crosses a volume end.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.bin", Binary(200000, 3)}, {"b.txt", Text(40000)}, {"c.bin", Binary(250000, 4)}};
  for (const auto& [name, data] : files) WriteFile(dir.File(name), data);
  const std::string path = dir.File("split.zip");
  const auto made = RunCommand({"zip", "-q", "-j", "-s", "64k", path, dir.File("a.bin"), dir.File("b.txt"),
                                dir.File("c.bin")});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  ASSERT_TRUE(Exists(dir.File("split.z02")));
  auto zip = OpenZip(path);
  ASSERT_EQ(zip->ItemCount(), 3);
  // Reading backwards forces a return to an earlier volume, which a reader that only moves forward
  // would fail.
  for (int32_t i = 2; i >= 0; --i) {
    const auto& [name, data] = files[static_cast<size_t>(i)];
    SCOPED_TRACE(name);
    EXPECT_TRUE(SameBytes(ExtractWithKit(*zip, name), data));
    EXPECT_NO_THROW(zip->TestItemAt(i));
  }
}

// --- Failures ---

// The offset of the first byte of an entry's data in a zip file.
size_t DataOffset(const std::string& zip, const std::string& name) {
  size_t pos = zip.find("PK\x03\x04");
  while (pos != std::string::npos) {
    const auto u16 = [&](size_t p) { return static_cast<size_t>(static_cast<uint8_t>(zip[p]) | (static_cast<uint8_t>(zip[p + 1]) << 8)); };
    const size_t name_len = u16(pos + 26);
    const size_t extra_len = u16(pos + 28);
    // The comparison takes name_len bytes against the whole name, so a longer or shorter entry
    // name does not match.
    if (zip.compare(pos + 30, name_len, name) == 0) return pos + 30 + name_len + extra_len;
    pos = zip.find("PK\x03\x04", pos + 4);
  }
  // The callers use the offset directly as an index, so the name has to be present in the archive.
  return std::string::npos;
}

TEST(AbZipPrc, ADamagedEntryGivesOneReportAndNoOutputFile) {
  TempDir dir("abzipprc");
  const std::string text = Text(60000);
  WriteFile(dir.File("a.txt"), text);
  WriteFile(dir.File("s.txt"), text.substr(0, 5000));
  ASSERT_EQ(RunCommand({"sh", "-c", "cd " + dir.Path() + " && zip -q -9 good.zip a.txt && zip -q -0 good.zip s.txt"})
                .exit_code,
            0);
  std::string bytes = ReadFile(dir.File("good.zip"));
  // One byte in the middle of each entry's data.
  bytes[DataOffset(bytes, "a.txt") + 2000] ^= 0x55;
  // XOR with 0x55 flips four bits, so the byte is certain to change whatever it was. The sizes and
  // headers stay intact, which leaves only the data check to notice the damage.
  bytes[DataOffset(bytes, "s.txt") + 100] ^= 0x55;
  WriteFile(dir.File("bad.zip"), bytes);

  // The stream extraction has to end the same way with and without a listener: no exception and an
  // empty output.
  for (const bool handler : {true, false}) {
    for (const char* name : {"a.txt", "s.txt"}) {
      SCOPED_TRACE(std::string(name) + (handler ? " with handler" : " without handler"));
      auto zip = OpenZip(dir.File("bad.zip"));
      zip->SetBaseDirectory(dir.Path());
      std::vector<int32_t> codes;
      if (handler) {
        zip->OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t code) {
          codes.push_back(code);
        };
      }
      // Into a file stream through the archive model, as the wizard reads.
      const std::string out_path = dir.File("out.bin");
      {
        // The inner block closes the file before its contents are read back.
        TFileStream out(out_path, fmCreate);
        zip->ExtractToStream(name, out);
      }
      // The CRC of a stored entry can only be judged after its last byte, so an empty file shows
      // that a failed extraction leaves none of its output behind.
      EXPECT_EQ(ReadFile(out_path), "");
      if (handler) {
        ASSERT_EQ(codes.size(), 1u);
        // The stored entry fails its CRC; the deflated one its CRC or its data.
        if (std::string(name) == "s.txt") {
          EXPECT_EQ(codes[0], AbZipBadCRC);
        }
      }
      // Into a file: the failure propagates once and no file is left.
      codes.clear();
      // The base directory holds the original a.txt and s.txt, so this extraction aims at an
      // existing file. ExtractItemAt throws to its caller and sends nothing to the failure event,
      // unlike ExtractToStream above.
      EXPECT_ANY_THROW(zip->ExtractItemAt(zip->FindFile(name), name));
      EXPECT_TRUE(codes.empty());
      EXPECT_TRUE(SameBytes(ReadFile(dir.File(name)), std::string(name) == "a.txt" ? text : text.substr(0, 5000)))
          << "the existing file must stay as it was";
      ::unlink(dir.File(name).c_str());
      // The same extraction again with the target removed, to show that a failure does not create
      // it either.
      EXPECT_ANY_THROW(zip->ExtractItemAt(zip->FindFile(name), name));
      EXPECT_FALSE(Exists(dir.File(name)));
      // Puts the original back, since the round without a handler again expects an existing file.
      WriteFile(dir.File(name), std::string(name) == "a.txt" ? text : text.substr(0, 5000));
      // Only the target's own files remain.
      const auto ls = RunCommand({"sh", "-c", "ls " + dir.Path() + " | grep -ci '\\.tmp$'"});
      EXPECT_EQ(ls.output, "0\n");
    }
  }
}

TEST(AbZipPrc, AnAbortIsAnAbortNotACrcFailure) {
  TempDir dir("abzipprc");
  const std::string text = Text(300000);
  WriteFile(dir.File("a.txt"), text);
  WriteFile(dir.File("s.txt"), text);
  ASSERT_EQ(RunCommand({"sh", "-c", "cd " + dir.Path() + " && zip -q -9 z.zip a.txt && zip -q -0 z.zip s.txt"}).exit_code, 0);
  for (const char* name : {"a.txt", "s.txt"}) {
    SCOPED_TRACE(name);
    // Each entry gets a fresh archive because the abort at the end of the round leaves this one
    // invalid.
    auto zip = OpenZip(dir.File("z.zip"));
    zip->SetBaseDirectory(dir.Path());
    std::vector<int32_t> codes;
    zip->OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t code) {
      codes.push_back(code);
    };
    // The abort comes while the data is still incomplete. A CRC check on the part read so far
    // would fail, so the code reported below shows that the abort takes precedence.
    zip->OnArchiveItemProgress = [](TObject*, TAbArchiveItem*, uint8_t p, bool& abort) { abort = p >= 20; };
    TMemoryStream out;
    zip->ExtractToStream(name, out);
    EXPECT_EQ(codes, std::vector<int32_t>{AbUserAbort});
    // The abort through the archive model is reported once, the stream is left empty, and the
    // archive can still be used for the second extraction.
    EXPECT_EQ(out.Size(), 0);
    // Extracting to a file: the abort propagates, no file is left, the archive is
    // no longer usable.
    ::unlink(dir.File(name).c_str());
    EXPECT_THROW(zip->ExtractItemAt(zip->FindFile(name), name), EAbUserAbort);
    EXPECT_FALSE(Exists(dir.File(name)));
    EXPECT_EQ(zip->Status(), asInvalid);
  }
}

TEST(AbZipPrc, AnAbortWhileCompressingEndsTheSaveAndKeepsTheOldArchive) {
  TempDir dir("abzipprc");
  WriteFile(dir.File("old.txt"), Text(3000));
  WriteFile(dir.File("new.txt"), Text(400000));
  ASSERT_EQ(RunCommand({"sh", "-c", "cd " + dir.Path() + " && zip -q -9 z.zip old.txt"}).exit_code, 0);
  const std::string before = ReadFile(dir.File("z.zip"));
  for (const TAbZipSupportedMethod method : {smDeflated, smStored}) {
    SCOPED_TRACE(method);
    auto zip = OpenZip(dir.File("z.zip"));
    zip->SetCompressionMethodToUse(method);
    // AddFiles only queues the file; it is compressed during Save, so the progress handler can
    // still be installed on the next line.
    zip->AddFiles(dir.File("new.txt"), 0);
    zip->OnArchiveItemProgress = [](TObject*, TAbArchiveItem*, uint8_t p, bool& abort) { abort = p >= 30; };
    EXPECT_THROW(zip->Save(), EAbUserAbort);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two binary archives.
    EXPECT_TRUE(ReadFile(dir.File("z.zip")) == before);
  }
}

// Encrypted entries that zip writes to a pipe carry a data descriptor, and their local
// header holds the password check value where the CRC-32 goes (and the sizes it knew):
// unzip tests them clean, and so does the kit; a local name that differs still fails.
TEST(AbZipPrc, EncryptedEntriesZipWroteToAPipePassTheTest) {
  TempDir dir("abzipprc");
  const std::string text = Text(70000);
  const std::string bin = Binary(90000, 5);
  WriteFile(dir.File("a.txt"), text);
  WriteFile(dir.File("b.bin"), bin);
  for (const char* level : {"-9", "-0"}) {
    SCOPED_TRACE(level);
    ::unlink(dir.File("p.zip").c_str());
    // The dash makes zip write to its standard output, and a pipe cannot be rewound to complete a
    // local header later. The shell returns the exit code of cat, so the unzip test that follows
    // is what confirms a good archive.
    ASSERT_EQ(RunCommand({"sh", "-c", "cd " + dir.Path() + " && zip -q " + level + " -P heslo - a.txt b.bin | cat > p.zip"})
                  .exit_code,
              0);
    ASSERT_EQ(RunCommand({"unzip", "-tq", "-P", "heslo", dir.File("p.zip")}).exit_code, 0);
    auto zip = OpenZip(dir.File("p.zip"));
    zip->SetPassword("heslo");
    ASSERT_EQ(zip->ItemCount(), 2);
    for (int32_t i = 0; i < zip->ItemCount(); ++i) {
      SCOPED_TRACE(zip->Items(i)->FileName());
      EXPECT_TRUE(zip->Items(i)->IsEncrypted());
      EXPECT_NO_THROW(zip->TestItemAt(i));
    }
    EXPECT_TRUE(SameBytes(ExtractWithKit(*zip, "a.txt"), text));
    EXPECT_TRUE(SameBytes(ExtractWithKit(*zip, "b.bin"), bin));
  }
  std::string bad = ReadFile(dir.File("p.zip"));
  // Offset 30 is the first byte of the local name: 'a', 0x61, becomes 0x60. The central directory
  // still says a.txt, so the two headers disagree. The file edited here is the one from the last
  // round, the stored level.
  bad[bad.find("PK\x03\x04") + 30] ^= 0x01;
  WriteFile(dir.File("bad.zip"), bad);
  auto zip = OpenZip(dir.File("bad.zip"));
  zip->SetPassword("heslo");
  EXPECT_THROW(zip->TestItemAt(0), EAbZipInvalidLFH);
}

TEST(AbZipPrc, HeaderDisagreementsAndNewerVersionsFailTheTest) {
  TempDir dir("abzipprc");
  WriteFile(dir.File("a.txt"), Text(5000));
  // Without the extra fields that -X leaves out, the local header holds just its fixed part and
  // the name.
  ASSERT_EQ(RunCommand({"sh", "-c", "cd " + dir.Path() + " && zip -q -9 -X z.zip a.txt"}).exit_code, 0);
  const std::string good = ReadFile(dir.File("z.zip"));
  const size_t local = good.find("PK\x03\x04");
  const size_t central = good.find("PK\x01\x02");
  struct Case {
    const char* what;
    size_t offset;
    bool version;
  };
  // Local: time 10, CRC 14, compressed size 18, name 30; central: version needed 6.
  for (const Case& c : {Case{"local time", local + 10, false}, Case{"local CRC", local + 14, false},
                        Case{"local size", local + 18, false}, Case{"local name", local + 30, false},
                        Case{"version needed 6.4", central + 6, true}}) {
    SCOPED_TRACE(c.what);
    // Each case starts from the good bytes, so exactly one field is wrong at a time.
    std::string bad = good;
    if (c.version)
      bad[c.offset] = 64;
    else
      bad[c.offset] ^= 0x01;
    WriteFile(dir.File("bad.zip"), bad);
    auto zip = OpenZip(dir.File("bad.zip"));
    if (c.version) {
      // The byte 64 is version 6.4 in tenths. Too new a version stops both the test and the
      // extraction, whereas a header disagreement is checked here only through TestItemAt.
      EXPECT_THROW(zip->TestItemAt(0), EAbZipVersion);
      TMemoryStream out;
      EXPECT_THROW(zip->ExtractItemToStreamAt(0, out), EAbZipVersion);
    } else {
      EXPECT_THROW(zip->TestItemAt(0), EAbZipInvalidLFH);
    }
  }
}

}  // namespace abzipprc_test
}  // namespace pelvar
