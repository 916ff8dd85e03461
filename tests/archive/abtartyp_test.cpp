// Tar archives against GNU tar: what the kit writes lists and extracts byte-exactly,
// what GNU tar writes (ustar and gnu formats, long names) is read back, and fields
// never overflow.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "archive/abconst.h"
#include "archive/abgztyp.h"
#include "archive/abtartyp.h"
#include "platform/codepage.h"
#include "support/process.h"

namespace pelvar {
namespace abtartyp_test {

using test::ReadFile;
using test::RunCommand;
using test::RunShell;
using test::TempDir;
using test::WriteFile;

constexpr uint16_t kOpenReadWrite = fmOpenReadWrite | fmShareDenyNone;  // as the zip kit opens tar files
constexpr uint16_t kCreate = 0xFFFF;

std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A listing of GNU tar without its notice about the kit's single end block (the
// format's end; GNU tar writes two and mentions a lone one).
std::string TarListing(const std::vector<std::string>& argv) {
  const auto r = RunCommand(argv);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::string out;
  size_t start = 0;
  while (start < r.output.size()) {
    size_t end = r.output.find('\n', start);
    if (end == std::string::npos) end = r.output.size();
    const std::string line = r.output.substr(start, end - start);
    if (line.rfind("tar: A lone zero block", 0) != 0) out += line + "\n";
    start = end + 1;
  }
  return out;
}

std::string Extract(TAbArchive& archive, const AnsiString& name) {
  TMemoryStream out;
  archive.ExtractToStream(name, out);
  return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

TEST(AbTarFields, OctalTextAsWrittenAndRead) {
  struct Case {
    int64_t value;
    int32_t width;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0744, 8, "    744 "},
      {1000, 12, "       1750 "},
      {0, 8, "      0 "},
      {077777777, 12, "   77777777 "},
      {07777777, 8, "7777777 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char field[16];
    std::memset(field, 'Z', sizeof field);
    AbPadOctalField(field, c.width, c.value);
    EXPECT_EQ(std::string(field, static_cast<size_t>(c.width)), c.text);
    EXPECT_EQ(field[c.width], 'Z');  // nothing past the field
    EXPECT_EQ(AbOctalValue(field, c.width), c.value);
  }
  // A value too wide for its field is refused, the field untouched.
  char field[8];
  std::memset(field, 'Z', sizeof field);
  EXPECT_THROW(AbPadOctalField(field, 8, 010000000), EAbException);
  EXPECT_EQ(std::string(field, 8), "ZZZZZZZZ");

  struct Read {
    std::string text;
    int64_t value;
  };
  for (const Read& r : {Read{"0000644", 0644}, Read{std::string("000644 \0", 8), 0644}, Read{"        ", 0},
                        Read{"  17x77 ", 017}}) {
    EXPECT_EQ(AbOctalValue(r.text.data(), static_cast<int32_t>(r.text.size())), r.value) << r.text;
  }
}

TEST(AbTarWrite, KitArchiveListsAndExtractsWithGnuTar) {
  TempDir dir;
  WriteFile(dir.File("thousand.bin"), Pattern(1000, 1));
  WriteFile(dir.File("text.txt"), "hello tar\n");
  WriteFile(dir.File("empty.dat"), "");
  const std::string path = dir.File("kit.tar");
  {
    TAbTarArchive tar(path, kCreate);
    tar.SetStoreOptions({soStripPath});
    for (const char* name : {"thousand.bin", "text.txt", "empty.dat"}) tar.AddFiles(dir.File(name), 63);
    ASSERT_EQ(tar.ItemCount(), 3);
    tar.Save();
  }
  const std::string bytes = ReadFile(path);
  // 1,000 bytes of data take two blocks: the next header is 1,536 bytes on.
  ASSERT_EQ(bytes.size(), 512u * (1 + 2 + 1 + 1 + 1 + 1));
  EXPECT_EQ(bytes.substr(124, 12), "       1750 ");
  EXPECT_EQ(bytes.substr(1536, 8), "text.txt");
  EXPECT_EQ(bytes.substr(257, 8), std::string("ustar  \0", 8));
  EXPECT_EQ(bytes.substr(bytes.size() - 512), std::string(512, '\0'));

  const auto list = RunCommand({"tar", "-tvf", path});
  EXPECT_EQ(list.exit_code, 0) << list.output;
  for (const char* name : {"thousand.bin", "text.txt", "empty.dat"}) EXPECT_NE(list.output.find(name), std::string::npos);
  TempDir out;
  const auto x = RunCommand({"tar", "-xf", path, "-C", out.Path()});
  EXPECT_EQ(x.exit_code, 0) << x.output;
  EXPECT_EQ(ReadFile(out.File("thousand.bin")), Pattern(1000, 1));
  EXPECT_EQ(ReadFile(out.File("text.txt")), "hello tar\n");
  EXPECT_EQ(ReadFile(out.File("empty.dat")), "");

  // Read back by the kit: test and extract.
  TAbTarArchive back(path, kOpenReadWrite);
  back.Load();
  ASSERT_EQ(back.ItemCount(), 3);
  EXPECT_EQ(back.Items(0)->UncompressedSize(), 1000);
  back.TestItemAt(1);
  EXPECT_THROW(back.TestItemAt(3), EAbException);
  EXPECT_EQ(Extract(back, "thousand.bin"), Pattern(1000, 1));
  TMemoryStream none;
  EXPECT_THROW(back.ExtractItemToStreamAt(3, none), Exception);
}

TEST(AbTarWrite, EmptyArchiveIsOneZeroBlock) {
  TempDir dir;
  const std::string path = dir.File("empty.tar");
  { TAbTarArchive(path, kCreate).Save(); }
  EXPECT_EQ(ReadFile(path), std::string(512, '\0'));
  EXPECT_EQ(RunCommand({"tar", "-tf", path}).exit_code, 0);
  TAbTarArchive back(path, kOpenReadWrite);
  back.Load();
  EXPECT_EQ(back.ItemCount(), 0);
}

TEST(AbTarRead, GnuTarFormatsAndLongNamesReadBack) {
  TempDir dir;
  const std::string long_dir = std::string(60, 'd') + "/" + std::string(50, 'e');
  ASSERT_EQ(RunCommand({"mkdir", "-p", dir.File("src/" + long_dir)}).exit_code, 0);
  WriteFile(dir.File("src/a.txt"), "alpha\n");
  WriteFile(dir.File("src/b.bin"), Pattern(70000, 2));
  const std::string long_name = long_dir + "/" + std::string(30, 'f') + ".txt";
  WriteFile(dir.File("src/" + long_name), "deep\n");
  // POSIX pax headers (GNU tar's pax format, Python's default) carry the whole name
  // as UTF-8; the ustar header holds only a cut or substituted form of it.
  const std::string czech = "Účtenka č. 7.txt";
  WriteFile(dir.File("src/" + czech), "účtenka\n");
  for (const std::string format : {"ustar", "gnu", "pax", "python"}) {
    SCOPED_TRACE(format);
    const std::string path = dir.File(format + ".tar");
    const auto made =
        format == "python"
            ? RunCommand({"python3", "-c",
                          "import sys, tarfile\n"
                          "with tarfile.open(sys.argv[1], 'w') as t:\n"
                          "    for n in sys.argv[3:]: t.add(sys.argv[2] + '/' + n, n)\n",
                          path, dir.File("src"), "a.txt", "b.bin", long_name})
            : RunCommand({"tar", "--format=" + format, "-cf", path, "-C", dir.File("src"), "a.txt", "b.bin",
                          long_name});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    TFileStream probe(path, fmOpenRead);
    EXPECT_EQ(AbTarKindOf(probe), AbTarTypeOf);
    TAbTarArchive tar(path, kOpenReadWrite);
    tar.Load();
    ASSERT_EQ(tar.ItemCount(), 3);  // the directory entries are not items
    EXPECT_EQ(tar.Items(2)->FileName(), long_name);
    EXPECT_EQ(Extract(tar, "a.txt"), "alpha\n");
    EXPECT_EQ(Extract(tar, "b.bin"), Pattern(70000, 2));
    EXPECT_EQ(Extract(tar, long_name), "deep\n");
    // A Czech name: pax holds it as UTF-8 (ustar and gnu keep the raw bytes).
    if (format != "pax" && format != "python") continue;
    const std::string with_czech = dir.File(format + "-cz.tar");
    const auto made_cz =
        format == "python"
            ? RunCommand({"python3", "-c",
                          "import sys, tarfile\n"
                          "with tarfile.open(sys.argv[1], 'w') as t: t.add(sys.argv[2], sys.argv[3])\n",
                          with_czech, dir.File("src/" + czech), czech})
            : RunCommand({"tar", "--format=" + format, "-cf", with_czech, "-C", dir.File("src"), czech});
    ASSERT_EQ(made_cz.exit_code, 0) << made_cz.output;
    TAbTarArchive cz(with_czech, kOpenReadWrite);
    cz.Load();
    ASSERT_EQ(cz.ItemCount(), 1);
    EXPECT_EQ(cz.Items(0)->FileName(), CZ(czech));
    EXPECT_EQ(Extract(cz, CZ(czech)), "účtenka\n");
  }
}

TEST(AbTarWrite, FieldsNeverOverflowAndLongNamesKeepTheirLength) {
  TempDir dir;
  const std::string long_name = std::string(120, 'n') + ".txt";
  WriteFile(dir.File(long_name), "long named\n");
  WriteFile(dir.File("short.txt"), "short\n");
  const std::string path = dir.File("f.tar");
  {
    TAbTarArchive tar(path, kCreate);
    tar.SetStoreOptions({soStripPath});
    tar.AddFiles(dir.File(long_name), 63);
    tar.AddFiles(dir.File("short.txt"), 63);
    tar.Save();
  }
  EXPECT_EQ(TarListing({"tar", "-tf", path}), long_name + "\nshort.txt\n");
  TempDir out;
  ASSERT_EQ(RunCommand({"tar", "-xf", path, "-C", out.Path()}).exit_code, 0);
  EXPECT_EQ(ReadFile(out.File(long_name)), "long named\n");
  {
    // Read back and saved again, the long name survives.
    TAbTarArchive tar(path, kOpenReadWrite);
    tar.Load();
    ASSERT_EQ(tar.ItemCount(), 2);
    EXPECT_EQ(tar.Items(0)->FileName(), long_name);
    tar.Items(1)->SetAction(aaDelete);
    tar.SetIsDirty(true);
    tar.Save();
  }
  EXPECT_EQ(TarListing({"tar", "-tf", path}), long_name + "\n");

  TAbTarItem item;
  EXPECT_THROW(item.SetUsrName(std::string(32, 'u')), EAbException);
  item.SetUsrName(std::string(31, 'u'));
  item.SetFileName(std::string(150, 'a'));
  const TAbTarHeaderRec rec = item.BuildHeader();
  EXPECT_EQ(rec.Name[98], 'a');
  EXPECT_EQ(rec.Name[99], '\0');
  EXPECT_EQ(rec.UsrName[31], '\0');
  item.SetUid(010000000);  // eight octal digits do not fit the eight bytes with their blank
  EXPECT_THROW(item.BuildHeader(), EAbException);
}

TEST(AbTarWrite, ShorterResaveCutsTheFileAndBadItemsAreReported) {
  TempDir dir;
  WriteFile(dir.File("big.bin"), Pattern(40000, 3));
  WriteFile(dir.File("small.txt"), "small\n");
  WriteFile(dir.File("gone.txt"), "soon gone\n");
  const std::string path = dir.File("cut.tar");
  ASSERT_EQ(RunCommand({"tar", "-cf", path, "-C", dir.Path(), "big.bin", "small.txt"}).exit_code, 0);
  const auto old_size = ReadFile(path).size();
  std::vector<std::pair<AnsiString, TAbErrorClass>> failures;
  {
    TAbTarArchive tar(path, kOpenReadWrite);
    tar.OnProcessItemFailure = [&](TObject*, TAbArchiveItem* Item, TAbProcessType Type, TAbErrorClass Class, int32_t) {
      EXPECT_EQ(Type, ptAdd);
      failures.emplace_back(Item->FileName(), Class);
    };
    tar.SetStoreOptions({soStripPath});
    tar.Load();
    tar.Items(0)->SetAction(aaDelete);
    tar.AddFiles(dir.File("gone.txt"), 63);
    ::unlink(dir.File("gone.txt").c_str());  // vanishes before the save
    tar.Save();
    EXPECT_EQ(tar.ItemCount(), 1);
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, "gone.txt");
  EXPECT_EQ(failures[0].second, ecFileOpenError);
  const std::string bytes = ReadFile(path);
  EXPECT_LT(bytes.size(), old_size);
  EXPECT_EQ(bytes.size(), 512u * 3);
  EXPECT_EQ(TarListing({"tar", "-tf", path}), "small.txt\n");
}

TEST(AbTarWrite, ResaveKeepsDirectoriesAndLinksOfGnuTar) {
  TempDir dir;
  ASSERT_EQ(RunCommand({"sh", "-c",
                        "cd " + dir.Path() + " && mkdir -p src/sub && echo one > src/sub/one.txt && "
                        "ln -s sub/one.txt src/link && echo two > src/two.txt && echo new > new.txt && "
                        "echo tri > 'src/Třetí.txt'"})
                .exit_code,
            0);
  const std::string path = dir.File("mixed.tar");
  // GNU tar keeps the UTF-8 bytes of the Czech name as they are; the kit reads them as
  // OEM and must write them back unchanged.
  ASSERT_EQ(RunCommand({"tar", "-cf", path, "-C", dir.File("src"), "sub", "link", "two.txt", "Třetí.txt"}).exit_code,
            0);
  {
    TAbTarArchive tar(path, kOpenReadWrite);
    tar.Load();
    ASSERT_EQ(tar.ItemCount(), 3);  // sub/one.txt, two.txt and Třetí.txt
    tar.SetStoreOptions({soStripPath});
    tar.AddFiles(dir.File("new.txt"), 63);
    tar.Save();
  }
  EXPECT_EQ(TarListing({"env", "LC_ALL=C", "tar", "-tf", path}), "sub/\nsub/one.txt\nlink\ntwo.txt\nT\\305\\231et\\303\\255.txt\nnew.txt\n");
  TempDir out;
  ASSERT_EQ(RunCommand({"tar", "-xf", path, "-C", out.Path()}).exit_code, 0);
  EXPECT_EQ(ReadFile(out.File("link")), "one\n");  // through the link
  EXPECT_EQ(ReadFile(out.File("new.txt")), "new\n");
  EXPECT_EQ(ReadFile(out.File("Třetí.txt")), "tri\n");
}

// A name whose letters the header's OEM bytes cannot hold comes back whole from a save,
// for every reader: read from a POSIX extended header (letters outside code page 1250,
// or inside it but outside the OEM page), or added with letters of 1250 the OEM page
// lacks, it is written in UTF-8 into an extended header of its own.
TEST(AbTarWrite, NamesTheOemPageCannotHoldComeBackWholeFromASave) {
  TempDir dir;
  const std::string long_name = std::string(90, 'l') + "/ж€ " + std::string(40, 'm') + ".txt";
  const std::vector<std::string> names = {"d/ж.txt", "Účtenka č. 7.txt", "a€„.txt", long_name, "plain.txt"};
  const std::string path = dir.File("names.tar");
  std::vector<std::string> make = {"python3", "-c",
                                   "import sys, tarfile, io\n"
                                   "with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT) as t:\n"
                                   "    for n in sys.argv[2:]:\n"
                                   "        data = ('content of ' + n).encode()\n"
                                   "        i = tarfile.TarInfo(n); i.size = len(data); i.mtime = 1700000000\n"
                                   "        t.addfile(i, io.BytesIO(data))\n",
                                   path};
  make.insert(make.end(), names.begin(), names.end());
  ASSERT_EQ(RunCommand(make).exit_code, 0);
  std::vector<std::string> listed_before;
  {
    TAbTarArchive tar(path, kOpenReadWrite);
    tar.Load();
    ASSERT_EQ(tar.ItemCount(), 5);
    for (int32_t i = 0; i < tar.ItemCount(); ++i) listed_before.push_back(tar.Items(i)->FileName());
    WriteFile(dir.File("nový €.txt"), "new\n");
    tar.SetStoreOptions({soStripPath});
    tar.AddFiles(CZ(dir.File("nový €.txt")), 63);
    tar.Save();
  }
  std::vector<std::string> expected = names;
  expected.push_back("nový €.txt");
  std::string expected_listing;
  for (const std::string& n : expected) expected_listing += n + "\n";
  // Python's reader and GNU tar read every name as it was, with its content.
  const auto python = RunCommand({"python3", "-c",
                                  "import sys, tarfile\n"
                                  "with tarfile.open(sys.argv[1]) as t:\n"
                                  "    for m in t.getmembers():\n"
                                  "        data = t.extractfile(m).read().decode()\n"
                                  "        ok = data == 'content of ' + m.name or data == 'new\\n'\n"
                                  "        print(m.name if ok else m.name + ' (content: ' + data + ')')\n",
                                  path});
  ASSERT_EQ(python.exit_code, 0) << python.output;
  EXPECT_EQ(python.output, expected_listing);
  EXPECT_EQ(TarListing({"env", "LC_ALL=C.UTF-8", "tar", "-tf", path}), expected_listing);
  TempDir out;
  ASSERT_EQ(RunCommand({"tar", "-xf", path, "-C", out.Path()}).exit_code, 0);
  EXPECT_EQ(ReadFile(out.File("d/ж.txt")), "content of d/ж.txt");
  EXPECT_EQ(ReadFile(out.File("nový €.txt")), "new\n");
  // The kit lists them as before, and a second save (one more file added, every header
  // written again) keeps them.
  {
    TAbTarArchive tar(path, kOpenReadWrite);
    tar.Load();
    ASSERT_EQ(tar.ItemCount(), 6);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(tar.Items(i)->FileName(), listed_before[static_cast<size_t>(i)]);
    EXPECT_EQ(tar.Items(5)->FileName(), CZ("nový €.txt"));
    WriteFile(dir.File("second.txt"), "second\n");
    tar.SetStoreOptions({soStripPath});
    tar.AddFiles(dir.File("second.txt"), 63);
    tar.Save();
  }
  expected_listing += "second.txt\n";
  EXPECT_EQ(RunCommand({"python3", "-c",
                        "import sys, tarfile\n"
                        "print(''.join(m.name + '\\n' for m in tarfile.open(sys.argv[1]).getmembers()), end='')\n",
                        path})
                .output,
            expected_listing);
}

TEST(AbTarRead, NonTarFileIsRefusedAndKept) {
  TempDir dir;
  const std::string content = "not a tar archive\n" + std::string(2000, 'z');
  WriteFile(dir.File("fake.tar"), content);
  {
    TAbTarArchive tar(dir.File("fake.tar"), kOpenReadWrite);
    EXPECT_THROW(tar.Load(), EAbException);
    tar.Save();
  }
  EXPECT_EQ(ReadFile(dir.File("fake.tar")), content);
}

// GNU tar's POSIX archives name "d/ж.txt" and "d/ш.txt" in UTF-8 extended headers; code
// page 1250 lists both as "d/?.txt".
// Under that name, in any spelling, neither is extracted (each is reported), so neither
// ends in the other's file; under a name of the caller's choosing each extracts.
TEST(AbTarExtract, EntriesListedAlikeNeverEndInOneFile) {
  TempDir dir;
  for (const char* name : {"d/ж.txt", "d/ш.txt", "d/x.txt"}) {
    ASSERT_EQ(RunCommand({"mkdir", "-p", dir.File("src/d")}).exit_code, 0);
    WriteFile(dir.File(std::string("src/") + name), std::string("content of ") + name);
  }
  const std::string path = dir.File("names.tar");
  ASSERT_EQ(RunCommand({"tar", "-C", dir.File("src"), "--format=posix", "-cf", path, "d/ж.txt", "d/ш.txt", "d/x.txt"})
                .exit_code,
            0);
  const std::string out = dir.File("out");
  // A drive or a share in front, as a full path, leads below the base directory too.
  for (const std::string& use : {std::string("d/?.txt"), std::string("./d/?.txt"), std::string("d//?.txt"),
                                 std::string("d\\?.TXT"), out + "/d/?.txt", std::string("C:/d/?.txt"),
                                 std::string("//srv/share/d/?.txt")}) {
    SCOPED_TRACE(use);
    TAbTarArchive tar(path, kOpenReadWrite);
    tar.Load();
    ASSERT_EQ(RunCommand({"mkdir", "-p", out}).exit_code, 0);
    tar.SetBaseDirectory(out);
    tar.SetExtractOptions({eoCreateDirs, eoRestorePath});
    int failures = 0;
    tar.OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t Code) {
      EXPECT_EQ(Code, AbUnsafeName);
      ++failures;
    };
    ASSERT_EQ(tar.ItemCount(), 3);
    for (int32_t i = 0; i < 2; ++i) tar.ExtractItemAt(i, use);
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(RunShell("find " + out + " -name '*[?]*'").output, "");
    // By name into a stream: found, refused and reported.
    TMemoryStream stream;
    tar.ExtractToStream(use.find('/') == 0 || use.find(':') != std::string::npos ? "d/?.txt" : use, stream);
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(failures, 3);
    // A name of the caller's choosing.
    tar.ExtractItemAt(1, "d/sh.txt");
    EXPECT_EQ(ReadFile(out + "/d/sh.txt"), "content of d/ш.txt");
    ASSERT_EQ(RunCommand({"rm", "-rf", out}).exit_code, 0);
  }
  // Freshened or replaced from the base directory, where a file is really named
  // "d/?.txt", both entries are refused and left as they are.
  WriteFile(dir.File("src/d/?.txt"), "the file named ?");
  TAbTarArchive tar(path, kOpenReadWrite);
  tar.Load();
  tar.SetBaseDirectory(dir.File("src"));
  std::vector<int32_t> codes;
  tar.OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t Code) {
    codes.push_back(Code);
  };
  tar.FreshenAt(0);
  tar.ReplaceAt(1);
  EXPECT_EQ(codes, (std::vector<int32_t>{AbUnstorableName, AbUnstorableName}));
  EXPECT_EQ(tar.Items(0)->Action(), aaNone);
  EXPECT_EQ(tar.Items(1)->Action(), aaNone);
}

TEST(AbTarExtract, ToFilesInsideTheBaseDirectoryOnly) {
  TempDir dir;
  const std::string path = dir.File("evil.tar");
  ASSERT_EQ(RunCommand({"python3", "-c",
                        "import sys, tarfile, io\n"
                        "t = tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT)\n"
                        "for name, data in (('ok.txt', b'fine'), ('../evil.txt', b'evil'),\n"
                        "                   ('line\\nfeed.txt', b'lf'), ('esc\\x1b[2J/x.txt', b'esc')):\n"
                        "    i = tarfile.TarInfo(name); i.size = len(data); i.mtime = 1700000000\n"
                        "    t.addfile(i, io.BytesIO(data))\n"
                        "t.close()",
                        path})
                .exit_code,
            0);
  ASSERT_EQ(RunCommand({"mkdir", dir.File("out")}).exit_code, 0);
  TAbTarArchive tar(path, kOpenReadWrite);
  tar.Load();
  tar.SetBaseDirectory(dir.File("out"));
  tar.SetExtractOptions({eoRestorePath});
  int failures = 0;
  tar.OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType Type, TAbErrorClass Class, int32_t Code) {
    EXPECT_EQ(Type, ptExtract);
    // The report says why: an unsafe stored name.
    EXPECT_EQ(Class, ecArchiveKit);
    EXPECT_EQ(Code, AbUnsafeName);
    ++failures;
  };
  ASSERT_EQ(tar.ItemCount(), 4);
  for (int32_t i = 0; i < tar.ItemCount(); ++i) tar.ExtractItemAt(i, tar.Items(i)->FileName());
  EXPECT_EQ(ReadFile(dir.File("out/ok.txt")), "fine");
  // A name leading outside, or holding a line feed or an escape sequence, makes
  // neither a file nor a folder.
  EXPECT_EQ(failures, 3);
  EXPECT_FALSE(Exists(dir.File("evil.txt")));
  EXPECT_EQ(RunShell("ls -A " + dir.File("out")).output, "ok.txt\n");
  // The file takes the item's date.
  struct stat st;
  ASSERT_EQ(::stat(dir.File("out/ok.txt").c_str(), &st), 0);
  const int32_t stamp = static_cast<int32_t>((static_cast<uint32_t>(tar.Items(0)->LastModFileDate()) << 16) |
                                             tar.Items(0)->LastModFileTime());
  EXPECT_EQ(AbFileAge(dir.File("out/ok.txt")), stamp);
}

}  // namespace abtartyp_test
}  // namespace pelvar

namespace pelvar {
namespace abtartyp_test {

// Sets TZ for the process while it lives.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

// Tar and gzip keep seconds since 1970 in UTC; the file times the kit reads and sets
// are local. 1,700,000,000 is 14 November 2023 22:13:20 UTC, 23:13:20 in Prague;
// 2,208,988,800 is 1 January 2040, past the signed 32-bit seconds.
TEST(AbTarTimes, StoredTimesAreUtcSecondsWhateverTheZone) {
  ZoneGuard zone("Europe/Prague");
  for (const time_t stamp : {time_t{1700000000}, time_t{2208988800}}) {
    SCOPED_TRACE(stamp);
    TempDir dir;
    const std::string file = dir.File("cas.txt");
    WriteFile(file, "time\n");
    struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const std::string mtimes =
        "import sys, tarfile, gzip, struct\n"
        "print(tarfile.open(sys.argv[1]).getmembers()[0].mtime)\n"
        "print(struct.unpack('<I', open(sys.argv[2], 'rb').read()[4:8])[0])\n";
    {
      TAbTarArchive tar(dir.File("kit.tar"), kCreate);
      tar.SetStoreOptions({soStripPath});
      tar.AddFiles(file, 63);
      tar.Save();
      TAbGzipArchive gz(dir.File("kit.gz"), kCreate);
      gz.AddFiles(file, 63);
      gz.Save();
    }
    const auto read = RunCommand({"python3", "-c", mtimes, dir.File("kit.tar"), dir.File("kit.gz")});
    EXPECT_EQ(read.output, std::to_string(stamp) + "\n" + std::to_string(stamp) + "\n");

    // Archives of the peers: the extracted file gets the time the peer stored.
    ASSERT_EQ(RunCommand({"tar", "-cf", dir.File("gnu.tar"), "-C", dir.Path(), "cas.txt"}).exit_code, 0);
    ASSERT_EQ(RunShell("gzip -c " + file + " > " + dir.File("cas.txt.gz")).exit_code, 0);
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0755), 0);
    for (const std::string name : {"gnu.tar", "cas.txt.gz"}) {
      SCOPED_TRACE(name);
      std::unique_ptr<TAbTarArchive> archive;
      if (name == "gnu.tar") archive = std::make_unique<TAbTarArchive>(dir.File(name), kOpenReadWrite);
      else archive = std::make_unique<TAbGzipArchive>(dir.File(name), kOpenReadWrite);
      archive->Load();
      archive->SetBaseDirectory(dir.File("out"));
      ASSERT_EQ(archive->ItemCount(), 1);
      std::remove(dir.File("out/cas.txt").c_str());
      archive->ExtractItemAt(0, "cas.txt");
      struct stat st;
      ASSERT_EQ(::stat(dir.File("out/cas.txt").c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, stamp);
    }
  }
}

}  // namespace abtartyp_test
}  // namespace pelvar
