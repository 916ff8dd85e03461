// Names in zip archives through everything the kit does with them, read back by the
// peers (unzip and Python's zipfile): names code page 1250 holds, names with letters 1250
// has and the OEM code page 852 lacks (dashes, quotes, the ellipsis, the euro sign), names
// outside 1250, in folders and at the root, names differing only in case or in one such
// letter. The kit stores a name whole or refuses it with a report; it never stores,
// lists or extracts a name as another one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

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

// What Python's zipfile reads in an archive: every entry's name, decoded as the zip
// conventions say (UTF-8 with the general-purpose flag; the file system's UTF-8 from a
// Unix host; otherwise the OEM code page the kit writes, which Python takes for 437), and
// its bytes. One line per entry: the name, a tab, the bytes in hex.
std::map<std::string, std::string> PythonReads(const std::string& zip) {
  auto r = RunCommand({"python3", "-c",
                       "import sys, zipfile\n"
                       "z = zipfile.ZipFile(sys.argv[1])\n"
                       "for i in z.infolist():\n"
                       "    n = i.filename\n"
                       "    if not i.flag_bits & 0x800:\n"
                       "        raw = n.encode('cp437')\n"
                       "        try:\n"
                       "            n = raw.decode('utf-8') if i.create_system == 3 else raw.decode('cp852')\n"
                       "        except UnicodeDecodeError:\n"
                       "            n = raw.decode('cp852')\n"
                       "    print(n + '\\t' + z.read(i).hex())\n",
                       zip});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::map<std::string, std::string> entries;
  size_t at = 0;
  while (at < r.output.size()) {
    const size_t nl = r.output.find('\n', at);
    const std::string line = r.output.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) {
      std::string bytes;
      for (size_t k = tab + 1; k + 1 < line.size(); k += 2) bytes += static_cast<char>(std::stoi(line.substr(k, 2), nullptr, 16));
      entries[line.substr(0, tab)] = bytes;
    }
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return entries;
}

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

}  // namespace abzipnametable_test
}  // namespace pelvar
