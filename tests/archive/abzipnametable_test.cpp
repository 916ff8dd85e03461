// Names in zip archives through everything the kit does with them, read back by the
// peers (unzip and Python's zipfile): names code page 1250 holds, names with letters 1250
// has and the OEM code page 852 lacks (dashes, quotes, the ellipsis, the euro sign), names
// outside 1250, in folders and at the root, names differing only in case or in one such
// letter, every spelling of a name through every operation that compares names, trees
// with folders named outside 1250, and real names holding "?" and "*". The kit stores a
// name whole or refuses it with a report; it never stores, lists or extracts a name as
// another one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/abconst.h"
#include "archive/abexcept.h"
#include "archive/abzipkit.h"
#include "archive/abziptyp.h"
#include "platform/codepage.h"
#include "platform/streams.h"
#include "support/process.h"

namespace pelvar {
namespace abzipnametable_test {

using test::ReadFile;
using test::RunCommand;
using test::TempDir;
using test::WriteFile;

enum class Kind {
  Fits,       // 1250 and 852 hold it
  NotInOem,   // 1250 holds it, 852 does not
  Outside,    // 1250 does not hold it
};

struct NameCase {
  const char* name;  // UTF-8, "/" between folders
  Kind kind;
};

const NameCase kNames[] = {
    {"Přehled č. 1.txt", Kind::Fits},
    {"d/Žluťoučký kůň.txt", Kind::Fits},
    {"a–b.txt", Kind::NotInOem},                  // en dash
    {"a—b.txt", Kind::NotInOem},                  // em dash: differs from the one above only there
    {"„citát“.txt", Kind::NotInOem},
    {"tečky….txt", Kind::NotInOem},
    {"cena 5 €.txt", Kind::NotInOem},
    {"d/a–b.txt", Kind::NotInOem},
    {"e/f/‰ a †.txt", Kind::NotInOem},
    {"Case.txt", Kind::Fits},
    {"case.txt", Kind::Fits},                    // differs from the one above only in case
    {"ж.txt", Kind::Outside},
    {"d/ж.txt", Kind::Outside},
    {"d/ш.txt", Kind::Outside},
};

std::string Content(const NameCase& c) { return std::string("content of ") + c.name; }

// What Python's zipfile reads in archives: every entry's name, decoded as the zip
// conventions say (UTF-8 with the general-purpose flag; the file system's UTF-8 from a
// Unix host; otherwise the OEM code page the kit writes, which Python takes for 437), and
// its bytes. One line per entry: the archive's number, a tab, the name, a tab, the bytes
// in hex. One run of Python reads them all.
std::vector<std::map<std::string, std::string>> PythonReadsAll(const std::vector<std::string>& zips) {
  std::vector<std::string> argv = {"python3", "-c",
                                   "import sys, zipfile\n"
                                   "for k, path in enumerate(sys.argv[1:]):\n"
                                   "    z = zipfile.ZipFile(path)\n"
                                   "    for i in z.infolist():\n"
                                   "        n = i.filename\n"
                                   "        if not i.flag_bits & 0x800:\n"
                                   "            raw = n.encode('cp437')\n"
                                   "            try:\n"
                                   "                n = raw.decode('utf-8') if i.create_system == 3 else raw.decode('cp852')\n"
                                   "            except UnicodeDecodeError:\n"
                                   "                n = raw.decode('cp852')\n"
                                   "        print(str(k) + '\\t' + n + '\\t' + z.read(i).hex())\n"};
  argv.insert(argv.end(), zips.begin(), zips.end());
  auto r = RunCommand(argv);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::vector<std::map<std::string, std::string>> all(zips.size());
  size_t at = 0;
  while (at < r.output.size()) {
    const size_t nl = r.output.find('\n', at);
    const std::string line = r.output.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string::npos ? std::string::npos : line.find('\t', tab1 + 1);
    if (tab2 != std::string::npos) {
      std::string bytes;
      for (size_t k = tab2 + 1; k + 1 < line.size(); k += 2) bytes += static_cast<char>(std::stoi(line.substr(k, 2), nullptr, 16));
      const size_t index = std::stoul(line.substr(0, tab1));
      if (index < all.size()) all[index][line.substr(tab1 + 1, tab2 - tab1 - 1)] = bytes;
    }
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return all;
}

std::map<std::string, std::string> PythonReads(const std::string& zip) { return PythonReadsAll({zip}).front(); }

std::set<std::string> Names(const std::map<std::string, std::string>& entries) {
  std::set<std::string> names;
  for (const auto& e : entries) names.insert(e.first);
  return names;
}

struct Kit {
  TAbZipKit kit{nullptr};
  std::vector<std::pair<std::string, int32_t>> failures;  // the item's name (UTF-8), the code
  Kit() {
    kit.SetAutoSave(false);
    kit.OnProcessItemFailure = [this](TObject*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                      int32_t code) {
      failures.emplace_back(item != nullptr ? AnsiToUtf8(item->DiskFileName()) : std::string(), code);
    };
  }
};

// Every name extracts to a file of its own under out, or is refused: nothing lands under a
// name that stands for another entry as well.
// The name is given as the kit lists it, or with the backslashes of the system the kit
// stems from.
void ExtractEachToDisk(TAbArchive* archive, const std::string& out, std::map<std::string, std::string>& extracted,
                       std::vector<std::string>& refused, bool backslashes = false) {
  std::filesystem::create_directories(out);
  archive->SetBaseDirectory(Utf8ToAnsi(out));
  archive->SetExtractOptions(TAbExtractOptions{eoCreateDirs, eoRestorePath});
  for (int32_t i = 0; i < archive->ItemCount(); ++i) {
    auto* item = static_cast<TAbZipItem*>(archive->Items(i));
    const std::string raw = item->RawFileName();
    AnsiString use = item->FileName();
    if (backslashes) std::replace(use.begin(), use.end(), '/', '\\');
    try {
      archive->ExtractItemAt(i, use);
      extracted[AnsiToUtf8(item->FileName())] = ReadFile(out + "/" + AnsiToUtf8(item->FileName()));
    } catch (const EAbException&) {
      refused.push_back(AnsiToUtf8(item->FileName()) + " (stored as " + raw + ")");
    }
  }
}

TEST(AbZipNameTable, TheKitStoresEveryNameWholeOrRefusesIt) {
  TempDir dir("zipnametable");
  const std::string src = dir.File("src");
  for (const NameCase& c : kNames) {
    std::filesystem::create_directories(std::filesystem::path(src + "/" + c.name).parent_path());
    WriteFile(src + "/" + c.name, Content(c));
  }
  const std::string zip = dir.File("kit.zip");
  {
    Kit k;
    k.kit.SetStoreOptions(TAbStoreOptions{soStripDrive, soRemoveDots, soRecurse});
    k.kit.SetFileName(Utf8ToAnsi(zip));
    k.kit.Archive()->SetBaseDirectory(Utf8ToAnsi(src));
    k.kit.AddFiles("*.txt", 63);
    k.kit.Save();
    k.kit.CloseArchive();
    // A name outside 1250 cannot be named to the kit: such files are refused, each with a
    // report, and none is stored under a name of question marks.
    int outside = 0;
    for (const NameCase& c : kNames) outside += c.kind == Kind::Outside;
    EXPECT_EQ(static_cast<int>(k.failures.size()), outside + 1) << "the outside names and one of two cases";
  }
  const std::map<std::string, std::string> read = PythonReads(zip);
  const std::set<std::string> listed = Names(read);
  auto test = RunCommand({"unzip", "-tq", zip});
  EXPECT_EQ(test.exit_code, 0) << test.output;
  // unzip shows a flagged UTF-8 name as it is stored.
  auto unzip = RunCommand({"unzip", "-Z1", zip});
  EXPECT_EQ(unzip.exit_code, 0) << unzip.output;
  int case_pair = 0;
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.name);
    const bool stored = listed.count(c.name) > 0;
    if (c.kind == Kind::Outside) {
      EXPECT_FALSE(stored);
      continue;
    }
    if (std::string(c.name) == "Case.txt" || std::string(c.name) == "case.txt") {
      // The kit's names ignore case, as the system it stems from: one of the two.
      case_pair += stored;
      if (!stored) continue;
    } else {
      EXPECT_TRUE(stored) << "the name is stored whole";
    }
    if (c.kind == Kind::NotInOem)
      EXPECT_NE(unzip.output.find(std::string(c.name) + "\n"), std::string::npos) << "unzip lists it:\n" << unzip.output;
    if (stored) EXPECT_EQ(read.at(c.name), Content(c));
  }
  EXPECT_EQ(case_pair, 1);
  for (const std::string& n : listed) EXPECT_EQ(n.find('?'), std::string::npos) << n;

  // The kit reads its archive back: lists, tests and extracts every name.
  Kit k;
  k.kit.SetFileName(Utf8ToAnsi(zip));
  TAbArchive* a = k.kit.Archive();
  ASSERT_NE(a, nullptr);
  std::set<std::string> kit_names;
  for (int32_t i = 0; i < a->ItemCount(); ++i) {
    kit_names.insert(AnsiToUtf8(a->Items(i)->FileName()));
    EXPECT_NO_THROW(a->TestItemAt(i)) << AnsiToUtf8(a->Items(i)->FileName());
  }
  EXPECT_EQ(kit_names, listed);
  std::map<std::string, std::string> extracted;
  std::vector<std::string> refused;
  ExtractEachToDisk(a, dir.File("out"), extracted, refused);
  EXPECT_TRUE(refused.empty());
  for (const NameCase& c : kNames) {
    if (listed.count(c.name) > 0) EXPECT_EQ(extracted[c.name], Content(c)) << c.name;
  }
  k.kit.CloseArchive();
}

TEST(AbZipNameTable, ArchivesOfThePeersListAndExtractEveryNameOrRefuseIt) {
  TempDir dir("zipnametable");
  // Python writes UTF-8 names with the general-purpose flag; Info-ZIP on Linux writes the
  // file system's UTF-8 names as a Unix host.
  const std::string src = dir.File("src");
  for (const NameCase& c : kNames) {
    std::filesystem::create_directories(std::filesystem::path(src + "/" + c.name).parent_path());
    WriteFile(src + "/" + c.name, Content(c));
  }
  const std::string by_python = dir.File("python.zip");
  std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for n in sys.argv[2:]: z.writestr(n, ('content of ' + n).encode())\n";
  std::vector<std::string> argv = {"python3", "-c", script, by_python};
  for (const NameCase& c : kNames) argv.push_back(c.name);
  auto py = RunCommand(argv);
  ASSERT_EQ(py.exit_code, 0) << py.output;
  const std::string by_zip = dir.File("infozip.zip");
  std::vector<std::string> zargv = {"sh", "-c", "cd \"$1\" && shift && zip -q -X \"$@\"", "sh", src, by_zip};
  for (const NameCase& c : kNames) zargv.push_back(c.name);
  auto z = RunCommand(zargv);
  ASSERT_EQ(z.exit_code, 0) << z.output;

  for (const std::string& zip : {by_python, by_zip}) {
    SCOPED_TRACE(zip);
    const std::set<std::string> stored = Names(PythonReads(zip));
    Kit k;
    k.kit.SetFileName(Utf8ToAnsi(zip));
    TAbArchive* a = k.kit.Archive();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->ItemCount(), static_cast<int32_t>(std::size(kNames)));
    std::set<std::string> all;
    for (const NameCase& c : kNames) all.insert(c.name);
    EXPECT_EQ(stored, all) << "the peer stored every name";
    for (int32_t i = 0; i < a->ItemCount(); ++i) EXPECT_NO_THROW(a->TestItemAt(i));
    const std::string out = dir.File("out-" + std::filesystem::path(zip).stem().string());
    for (bool backslashes : {false, true}) {
      SCOPED_TRACE(backslashes ? "named with backslashes" : "named as listed");
      std::map<std::string, std::string> extracted;
      std::vector<std::string> refused;
      ExtractEachToDisk(a, out + (backslashes ? "-b" : ""), extracted, refused, backslashes);
      for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.name);
        if (c.kind == Kind::Outside) {
          EXPECT_EQ(extracted.count(c.name), 0u) << "extracted as " << extracted[c.name];
        } else {
          EXPECT_EQ(extracted[c.name], Content(c));
        }
      }
      EXPECT_EQ(refused.size(), 3u);
    }
    // No file under a name of question marks.
    for (const std::string& d : {out, out + "-b"}) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(d))
        EXPECT_EQ(e.path().string().find('?'), std::string::npos) << e.path().string();
    }
    // Saving the archive again (with one more entry) keeps every name as it was stored.
    WriteFile(dir.File("more–1.txt"), "more");
    a->SetBaseDirectory(Utf8ToAnsi(dir.Path()));
    k.kit.SetStoreOptions(TAbStoreOptions{soStripDrive, soStripPath, soRemoveDots});
    k.kit.AddFiles(Utf8ToAnsi(dir.File("more–1.txt")), 63);
    k.kit.Save();
    k.kit.CloseArchive();
    std::set<std::string> expected = stored;
    expected.insert("more–1.txt");
    EXPECT_EQ(Names(PythonReads(zip)), expected);
  }
}


// --- Every spelling of a name through every operation that compares names ---

// The spellings a caller may give of the name "d/<file>" (UTF-8): the way the kit lists
// it, with "." and ".." steps, a repeated separator, backslashes, a separator in front,
// another letter case of the file name, the full path below the base directory, that path
// through a link to the base directory, and a drive or a share in front (which extraction
// drops, as it drops the root of a full path).
enum class Spelling {
  Listed, DotFirst, DotInside, DoubleSeparator, UpAndBack, Backslash, Rooted, Upper, FullPath,
  LinkedPath, Drive, DriveRelative, Share, BackslashShare
};

struct SpellingCase {
  Spelling kind;
  const char* label;
  bool entry_name;  // also names an entry (a stored name, not only a disk path)
  bool disk_mask;   // also names the disk file below the base directory as a mask to add
};

const SpellingCase kSpellings[] = {
    {Spelling::Listed, "d/N", true, true},
    {Spelling::DotFirst, "./d/N", true, true},
    {Spelling::DotInside, "d/./N", true, true},
    {Spelling::DoubleSeparator, "d//N", true, true},
    {Spelling::UpAndBack, "d/../d/N", true, true},
    {Spelling::Backslash, "d\\N", true, true},
    // A rooted path is another file on disk; a full path is stored whole, as the peers
    // store it: neither names the entry "d/N" when added.
    {Spelling::Rooted, "/d/N", true, false},
    {Spelling::Upper, "d/N in upper case", true, true},
    {Spelling::FullPath, "<base>/d/N", false, false},
    // Spellings that only extraction takes: it writes below the base directory whatever
    // leads to the name.
    {Spelling::LinkedPath, "<link to base>/d/N", false, false},
    {Spelling::Drive, "C:/d/N", false, false},
    {Spelling::DriveRelative, "C:d/N", false, false},
    {Spelling::Share, "//srv/share/d/N", false, false},
    {Spelling::BackslashShare, "\\\\srv\\share\\d\\N", false, false},
};

std::string AsciiUpper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string Spell(Spelling kind, const std::string& file, const std::string& base) {
  switch (kind) {
    case Spelling::Listed: return "d/" + file;
    case Spelling::DotFirst: return "./d/" + file;
    case Spelling::DotInside: return "d/./" + file;
    case Spelling::DoubleSeparator: return "d//" + file;
    case Spelling::UpAndBack: return "d/../d/" + file;
    case Spelling::Backslash: return "d\\" + file;
    case Spelling::Rooted: return "/d/" + file;
    case Spelling::Upper: return "d/" + AsciiUpper(file);
    case Spelling::FullPath: return base + "/d/" + file;
    case Spelling::LinkedPath: return base + ".link/d/" + file;
    case Spelling::Drive: return "C:/d/" + file;
    case Spelling::DriveRelative: return "C:d/" + file;
    case Spelling::Share: return "//srv/share/d/" + file;
    case Spelling::BackslashShare: return "\\\\srv\\share\\d\\" + file;
  }
  return {};
}

// Files whose names hold a question mark, anywhere below Dir.
std::vector<std::string> FilesWithQuestionMarks(const std::string& Dir) {
  std::vector<std::string> found;
  if (!std::filesystem::exists(Dir)) return found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Dir))
    if (e.path().filename().string().find('?') != std::string::npos) found.push_back(e.path().string());
  return found;
}

// The peers' archives of "d/ж.txt", "d/ш.txt" (both listed "d/?.txt"), "d/x.txt" and "y.txt".
struct PeerArchives {
  std::vector<std::string> zips;
  std::set<std::string> names = {"d/ж.txt", "d/ш.txt", "d/x.txt", "y.txt"};
  PeerArchives(const TempDir& dir) {
    const std::string tree = dir.File("peer-src");
    for (const std::string& n : names) {
      std::filesystem::create_directories(std::filesystem::path(tree + "/" + n).parent_path());
      WriteFile(tree + "/" + n, "archived " + n);
    }
    const std::string by_python = dir.File("python.zip");
    std::vector<std::string> argv = {"python3", "-c",
                                     "import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                     "    for n in sys.argv[2:]: z.writestr(n, ('archived ' + n).encode())\n",
                                     by_python};
    argv.insert(argv.end(), names.begin(), names.end());
    auto py = RunCommand(argv);
    EXPECT_EQ(py.exit_code, 0) << py.output;
    const std::string by_zip = dir.File("infozip.zip");
    std::vector<std::string> zargv = {"sh", "-c", "cd \"$1\" && shift && zip -q -X \"$@\"", "sh", tree, by_zip};
    zargv.insert(zargv.end(), names.begin(), names.end());
    auto z = RunCommand(zargv);
    EXPECT_EQ(z.exit_code, 0) << z.output;
    zips = {by_python, by_zip};
  }
};

struct Failure {
  std::string disk;  // the item's disk name as Linux has it
  std::string name;  // the item's stored name (UTF-8)
  TAbProcessType process;
  int32_t code;
};

struct NameKit {
  TAbZipKit kit{nullptr};
  std::vector<Failure> failures;
  explicit NameKit(const std::string& zip, TAbStoreOptions options = TAbStoreOptions{soStripDrive, soRemoveDots}) {
    kit.SetAutoSave(false);
    kit.SetStoreOptions(options);
    kit.OnProcessItemFailure = [this](TObject*, TAbArchiveItem* item, TAbProcessType process, TAbErrorClass,
                                      int32_t code) {
      failures.push_back({item ? item->SysDiskFileName() : std::string(), item ? AnsiToUtf8(item->FileName()) : std::string(),
                          process, code});
    };
    kit.SetFileName(Utf8ToAnsi(zip));
  }
  TAbArchive& A() { return *kit.Archive(); }
  int32_t IndexOfRaw(const std::string& utf8) {
    for (int32_t i = 0; i < A().ItemCount(); ++i) {
      auto* item = static_cast<TAbZipItem*>(A().Items(i));
      const std::string raw = item->RawFileName();
      if (raw == utf8) return i;
    }
    return -1;
  }
};

TEST(AbZipNameTable, EverySpellingOfANameIsOneNameInEveryOperation) {
  TempDir dir("zipspellings");
  PeerArchives peers(dir);
  // The disk below the base directory: d/x.txt newer than its entry, d/w.txt besides.
  const std::string src = dir.File("src");
  std::filesystem::create_directories(src + "/d");
  WriteFile(src + "/d/x.txt", "disk x");
  WriteFile(src + "/d/w.txt", "disk w");
  std::filesystem::create_directory_symlink(src, src + ".link");
  std::filesystem::last_write_time(src + "/d/x.txt",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  // What Python must read in each archive the rows wrote (one run of Python reads them
  // all at the end): the names, and the bytes of "d/x.txt" when it is there.
  struct Expected {
    std::string zip;
    std::string row;
    std::set<std::string> names;
    std::string x;
  };
  std::vector<Expected> expected_reads;
  int row = 0;
  for (const std::string& peer : peers.zips) {
    SCOPED_TRACE(peer);
    for (const SpellingCase& sc : kSpellings) {
      SCOPED_TRACE(sc.label);
      const std::string out = dir.File("out" + std::to_string(++row));
      std::filesystem::create_directories(out);
      std::filesystem::create_directory_symlink(out, out + ".link");
      auto fresh_copy = [&](const std::string& op) {
        const std::string copy = dir.File(op + std::to_string(row) + ".zip");
        std::filesystem::copy_file(peer, copy);
        return copy;
      };

      // Extraction by index: both entries listed "d/?.txt" are refused under every
      // spelling of that name, with their paths or without, and no file of that name is
      // left.
      {
        SCOPED_TRACE("ExtractItemAt");
        NameKit k(peer);
        k.A().SetBaseDirectory(Utf8ToAnsi(out));
        for (const bool restore_path : {true, false}) {
          SCOPED_TRACE(restore_path ? "with paths" : "without paths");
          k.A().SetExtractOptions(restore_path ? TAbExtractOptions{eoCreateDirs, eoRestorePath}
                                               : TAbExtractOptions{eoCreateDirs});
          for (const char* entry : {"d/ж.txt", "d/ш.txt"}) {
            const int32_t index = k.IndexOfRaw(entry);
            ASSERT_GE(index, 0) << entry;
            EXPECT_THROW(k.A().ExtractItemAt(index, Utf8ToAnsi(Spell(sc.kind, "?.txt", out))), EAbException) << entry;
          }
        }
        EXPECT_EQ(FilesWithQuestionMarks(out), std::vector<std::string>{});
        k.A().SetExtractOptions(TAbExtractOptions{eoCreateDirs, eoRestorePath});
        // Under a name of the caller's own choosing the entry extracts.
        k.A().ExtractItemAt(k.IndexOfRaw("d/ж.txt"), "d/zh.txt");
        EXPECT_EQ(ReadFile(out + "/d/zh.txt"), "archived d/ж.txt");
      }
      if (sc.entry_name) {
        // Extraction to a stream finds the entry under every spelling; an entry listed
        // "d/?.txt" is found and refused with a report.
        SCOPED_TRACE("ExtractToStream");
        NameKit k(peer);
        TMemoryStream x;
        EXPECT_TRUE(k.kit.ExtractToStream(Utf8ToAnsi(Spell(sc.kind, "x.txt", out)), x));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(x.Memory()), static_cast<size_t>(x.Size())), "archived d/x.txt");
        TMemoryStream q;
        k.kit.ExtractToStream(Utf8ToAnsi(Spell(sc.kind, "?.txt", out)), q);
        EXPECT_EQ(q.Size(), 0);
        EXPECT_EQ(k.failures.size(), 1u);
        if (!k.failures.empty()) EXPECT_EQ(k.failures[0].process, ptExtract);
      }
      if (sc.disk_mask) {
        // Adding the disk file under any spelling meets the entry "d/x.txt": refused as a
        // duplicate, or freshening or replacing it; never a second entry of that name.
        for (const TAbStoreOption how : {soFreshen, soReplace, soRecurse}) {
          SCOPED_TRACE(how == soFreshen ? "add, freshening" : how == soReplace ? "add, replacing" : "add");
          const std::string zip = fresh_copy("add" + std::to_string(static_cast<int>(how)) + "-");
          {
            NameKit k(zip, TAbStoreOptions{soStripDrive, soRemoveDots, how});
            k.A().SetBaseDirectory(Utf8ToAnsi(src));
            k.kit.AddFiles(Utf8ToAnsi(Spell(sc.kind, "x.txt", src)), 63);
            k.kit.Save();
            k.kit.CloseArchive();
            if (how == soRecurse) {
              EXPECT_EQ(k.failures.size(), 1u);
              for (const Failure& f : k.failures) EXPECT_TRUE(f.process == ptAdd && f.code == AbDuplicateName);
            } else {
              EXPECT_TRUE(k.failures.empty());
            }
          }
          expected_reads.push_back({zip, std::string(sc.label) + ", add " + std::to_string(static_cast<int>(how)), peers.names,
                                    how == soRecurse ? "archived d/x.txt" : "disk x"});
        }
      }
      if (sc.entry_name) {
        // Moving another entry to any spelling of "d/x.txt" is refused as a duplicate.
        SCOPED_TRACE("Move");
        const std::string zip = fresh_copy("move");
        {
          NameKit k(zip);
          k.A().Move(k.A().Items(k.IndexOfRaw("y.txt")), Utf8ToAnsi(Spell(sc.kind, "x.txt", out)));
          k.kit.Save();
          k.kit.CloseArchive();
          EXPECT_EQ(k.failures.size(), 1u);
          for (const Failure& f : k.failures) EXPECT_TRUE(f.process == ptMove && f.code == AbDuplicateName);
        }
        expected_reads.push_back({zip, std::string(sc.label) + ", move", peers.names, "archived d/x.txt"});
      }
      if (sc.entry_name) {
        // Deleting the entry found under any spelling removes "d/x.txt" and nothing else.
        SCOPED_TRACE("delete");
        const std::string zip = fresh_copy("delete");
        {
          NameKit k(zip);
          const int32_t index = k.A().FindFile(Utf8ToAnsi(Spell(sc.kind, "x.txt", out)));
          EXPECT_GE(index, 0);
          if (index >= 0) k.A().Items(index)->SetAction(aaDelete);
          k.A().SetIsDirty(true);
          k.kit.Save();
          k.kit.CloseArchive();
        }
        std::set<std::string> expected = peers.names;
        expected.erase("d/x.txt");
        expected_reads.push_back({zip, std::string(sc.label) + ", delete", expected, ""});
      }
      if (sc.disk_mask || sc.kind == Spelling::FullPath || sc.kind == Spelling::LinkedPath) {
        // A file excluded under any spelling of its path is left out.
        SCOPED_TRACE("exclusion");
        const std::string zip = dir.File("exclude" + std::to_string(row) + ".zip");
        {
          NameKit k(zip);
          k.A().SetBaseDirectory(Utf8ToAnsi(src));
          k.A().AddFilesEx("d/*.txt", Utf8ToAnsi(Spell(sc.kind, "x.txt", src)), 63);
          k.kit.Save();
          k.kit.CloseArchive();
        }
        expected_reads.push_back({zip, std::string(sc.label) + ", exclusion", {"d/w.txt"}, ""});
      }
    }
  }
  std::vector<std::string> zips;
  for (const Expected& e : expected_reads) zips.push_back(e.zip);
  const auto reads = PythonReadsAll(zips);
  for (size_t i = 0; i < expected_reads.size(); ++i) {
    const Expected& e = expected_reads[i];
    SCOPED_TRACE(e.zip + ": " + e.row);
    EXPECT_EQ(Names(reads[i]), e.names);
    if (!e.x.empty() && reads[i].count("d/x.txt")) EXPECT_EQ(reads[i].at("d/x.txt"), e.x);
  }
}

// --- Entries listed alike: renewed from no file of the listed name ---

TEST(AbZipNameTable, AnEntryListedAlikeWithOthersIsNeverRenewedFromAnotherFile) {
  TempDir dir("ziprenew");
  PeerArchives peers(dir);
  // Below the base directory a real file named "d/?.txt", newer than the entries, and
  // the files of the entries' own names.
  const std::string src = dir.File("src");
  std::filesystem::create_directories(src + "/d");
  WriteFile(src + "/d/?.txt", "the file named ?");
  WriteFile(src + "/d/ж.txt", "disk ж");
  WriteFile(src + "/d/x.txt", "disk x");
  for (const char* n : {"/d/?.txt", "/d/ж.txt", "/d/x.txt"})
    std::filesystem::last_write_time(src + n, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  enum class Op { FreshenAt, ReplaceAt, AddFreshening, AddReplacing };
  struct Row {
    std::string zip, label;
  };
  std::vector<Row> rows;
  int n = 0;
  for (const std::string& peer : peers.zips) {
    for (const Op op : {Op::FreshenAt, Op::ReplaceAt, Op::AddFreshening, Op::AddReplacing}) {
      const std::string label = peer + (op == Op::FreshenAt ? ": FreshenAt" : op == Op::ReplaceAt ? ": ReplaceAt"
                                        : op == Op::AddFreshening ? ": add, freshening" : ": add, replacing");
      SCOPED_TRACE(label);
      const std::string zip = dir.File("renew" + std::to_string(++n) + ".zip");
      std::filesystem::copy_file(peer, zip);
      {
        const bool adding = op == Op::AddFreshening || op == Op::AddReplacing;
        NameKit k(zip, TAbStoreOptions{soStripDrive, soRemoveDots,
                                       op == Op::FreshenAt || op == Op::AddFreshening ? soFreshen : soReplace});
        k.A().SetBaseDirectory(Utf8ToAnsi(src));
        if (adding) {
          // "d/?.txt" is the real file's own name: it meets the entries listed so.
          k.kit.AddFiles("d/?.txt", 63);
          k.kit.AddFiles("d/x.txt", 63);
        } else {
          for (const char* entry : {"d/ж.txt", "d/ш.txt", "d/x.txt"}) {
            if (op == Op::FreshenAt)
              k.A().FreshenAt(k.IndexOfRaw(entry));
            else
              k.A().ReplaceAt(k.IndexOfRaw(entry));
          }
        }
        k.kit.Save();
        k.kit.CloseArchive();
        // Each entry listed "d/?.txt" is refused with a report (the offered file as a
        // duplicate of the name), never renewed.
        const size_t expected_reports = adding ? 1 : 2;
        EXPECT_EQ(k.failures.size(), expected_reports);
        for (const Failure& f : k.failures) EXPECT_EQ(f.code, adding ? AbDuplicateName : AbUnstorableName) << f.name;
      }
      rows.push_back({zip, label});
    }
  }
  std::vector<std::string> zips;
  for (const Row& r : rows) zips.push_back(r.zip);
  const auto reads = PythonReadsAll(zips);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].label);
    EXPECT_EQ(Names(reads[i]), peers.names);
    for (const char* entry : {"d/ж.txt", "d/ш.txt"})
      EXPECT_EQ(reads[i].count(entry) ? reads[i].at(entry) : "(none)", std::string("archived ") + entry);
    EXPECT_EQ(reads[i].count("d/x.txt") ? reads[i].at("d/x.txt") : "(none)", "disk x");
  }
}

// --- Trees with folders named outside code page 1250 ---

TEST(AbZipNameTable, AddingATreeReportsEveryFileItCannotStoreByItsOwnName) {
  TempDir dir("ziptree");
  const std::string src = dir.File("src");
  const std::vector<std::string> stored = {"ok/a.txt", "plain.txt", "ok/deep/b.txt"};
  const std::vector<std::string> refused = {"ж.txt", "ok/ж.txt", "ж/b.txt", "ш/c.txt", "ш/sub/d.txt", "ok/ш/e.txt"};
  for (const auto* list : {&stored, &refused}) {
    for (const std::string& n : *list) {
      std::filesystem::create_directories(std::filesystem::path(src + "/" + n).parent_path());
      WriteFile(src + "/" + n, "content of " + n);
    }
  }
  // Links back to folders the walk is inside: walked once, not again through the link.
  std::filesystem::create_directory_symlink("..", src + "/ok/up");
  std::filesystem::create_directory_symlink(".", src + "/ok/deep/here");
  for (const bool strip_path : {false, true}) {
    SCOPED_TRACE(strip_path ? "names without their path" : "names with their path");
    const std::string zip = dir.File(strip_path ? "flat.zip" : "tree.zip");
    std::set<std::string> reported;
    {
      NameKit k(zip, strip_path ? TAbStoreOptions{soStripDrive, soRemoveDots, soRecurse, soStripPath}
                                : TAbStoreOptions{soStripDrive, soRemoveDots, soRecurse});
      k.A().SetBaseDirectory(Utf8ToAnsi(src));
      k.kit.AddFiles("*.txt", 63);
      k.kit.Save();
      k.kit.CloseArchive();
      // Each refused file is reported once, by the disk's own name, for the reason that
      // its name holds letters code page 1250 lacks.
      for (const Failure& f : k.failures) {
        EXPECT_EQ(f.process, ptAdd);
        EXPECT_EQ(f.code, AbUnstorableName) << f.disk;
        EXPECT_TRUE(reported.insert(f.disk).second) << f.disk;
      }
      EXPECT_NE(AbErrorText(AbUnstorableName).find("code page 1250"), AnsiString::npos);
    }
    std::set<std::string> expected_reports;
    for (const std::string& n : refused) expected_reports.insert(src + "/" + n);
    EXPECT_EQ(reported, expected_reports);
    // The save succeeds with everything else, and the peers read it.
    auto test = RunCommand({"unzip", "-tq", zip});
    EXPECT_EQ(test.exit_code, 0) << test.output;
    std::set<std::string> expected;
    for (const std::string& n : stored)
      expected.insert(strip_path ? std::filesystem::path(n).filename().string() : n);
    const auto read = PythonReads(zip);
    EXPECT_EQ(Names(read), expected);
  }
}

// --- Real names holding "?" and "*" ---

TEST(AbZipNameTable, WildcardLettersInRealNamesAreLetters) {
  TempDir dir("zipwild");
  const std::vector<std::string> names = {"a?b/1.txt", "a?b/2.txt", "x*y/1.txt", "x*y/2.txt", "q?.txt"};
  const std::string src = dir.File("src");
  for (const std::string& n : names) {
    std::filesystem::create_directories(std::filesystem::path(src + "/" + n).parent_path());
    WriteFile(src + "/" + n, "content of " + n);
  }
  // Files the names would match as masks.
  WriteFile(src + "/q1.txt", "wrong file");
  std::filesystem::create_directories(src + "/aXb");
  WriteFile(src + "/aXb/1.txt", "wrong folder");

  const std::string by_python = dir.File("wild-python.zip");
  std::vector<std::string> argv = {"python3", "-c",
                                   "import sys, zipfile\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                   "    for n in sys.argv[2:]: z.writestr(n, ('content of ' + n).encode())\n",
                                   by_python};
  argv.insert(argv.end(), names.begin(), names.end());
  auto py = RunCommand(argv);
  ASSERT_EQ(py.exit_code, 0) << py.output;
  const std::string by_zip = dir.File("wild-infozip.zip");
  // zip's own wildcards are off: the names are names.
  std::vector<std::string> zargv = {"sh", "-c", "cd \"$1\" && shift && zip -q -X -nw \"$@\"", "sh", src, by_zip};
  zargv.insert(zargv.end(), names.begin(), names.end());
  auto z = RunCommand(zargv);
  ASSERT_EQ(z.exit_code, 0) << z.output;

  for (const std::string& zip : {by_python, by_zip}) {
    SCOPED_TRACE(zip);
    // Every entry extracts into its folder, the second of a folder as the first.
    const std::string out = dir.File("out-" + std::filesystem::path(zip).stem().string());
    std::filesystem::create_directories(out);
    NameKit k(zip);
    k.A().SetBaseDirectory(Utf8ToAnsi(out));
    k.A().SetExtractOptions(TAbExtractOptions{eoCreateDirs, eoRestorePath});
    for (int32_t i = 0; i < k.A().ItemCount(); ++i) {
      const std::string name = AnsiToUtf8(k.A().Items(i)->FileName());
      EXPECT_NO_THROW(k.A().ExtractItemAt(i, k.A().Items(i)->FileName())) << name;
    }
    for (const std::string& n : names) EXPECT_EQ(ReadFile(out + "/" + n), "content of " + n) << n;
    k.kit.CloseArchive();
  }

  // Freshening the entry "q?.txt" from the base directory and its folders takes the file
  // of that name, not the one the name matches as a mask (Python reads it below).
  {
    const std::string zip = dir.File("freshen.zip");
    std::filesystem::copy_file(by_python, zip);
    WriteFile(src + "/q?.txt", "fresh q?");
    std::filesystem::last_write_time(src + "/q?.txt",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    {
      NameKit k(zip, TAbStoreOptions{soStripDrive, soRemoveDots, soRecurse});
      k.A().SetBaseDirectory(Utf8ToAnsi(src));
      k.A().FreshenAt(k.IndexOfRaw("q?.txt"));
      k.kit.Save();
      k.kit.CloseArchive();
      EXPECT_TRUE(k.failures.empty());
    }
  }

  // Adding a real name takes that file alone, not the files it matches as a mask; a
  // folder with "?" in its name is a base directory like any other.
  {
    const std::string zip = dir.File("add.zip");
    const std::string freshened = dir.File("freshen.zip");
    {
      NameKit k(zip);
      k.A().SetBaseDirectory(Utf8ToAnsi(src));
      k.kit.AddFiles(Utf8ToAnsi(src + "/q?.txt"), 63);
      k.A().SetBaseDirectory(Utf8ToAnsi(src + "/a?b"));
      k.kit.AddFiles("*.txt", 63);
      k.kit.Save();
      k.kit.CloseArchive();
      EXPECT_TRUE(k.failures.empty());
    }
    const auto reads = PythonReadsAll({freshened, zip});
    EXPECT_EQ(reads[0].count("q?.txt") ? reads[0].at("q?.txt") : "(none)", "fresh q?");
    const auto& read = reads[1];
    const std::string q = dir.File("src/q?.txt").substr(1);
    EXPECT_EQ(Names(read), (std::set<std::string>{q, "1.txt", "2.txt"}));
    if (read.count(q)) EXPECT_EQ(read.at(q), "fresh q?");
    if (read.count("1.txt")) EXPECT_EQ(read.at("1.txt"), "content of a?b/1.txt");
  }
}

}  // namespace abzipnametable_test
}  // namespace pelvar

