// The generated practices the wizard's benchmarks run on, and the working directory of a
// run: the small and the large practice of tools/practice (two stations at the current
// schema), generated once into PELVAR_BENCH_DIR (default: a directory under /tmp) and
// kept, every run working on copies; the settings and the registry of the demo practice
// (scripts/demo.sh).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace pelvar::bench {

namespace fs = std::filesystem;

inline const char* const kSizes[] = {"small", "large"};

// Runs a shell command; a failure ends the benchmark with the command named.
inline void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::abort();
  }
}

// A station database packed as its medium carries it: the zip of "Identifikace.txt" (the
// station's name) and the backup "Pelvar.cb0", made with gbak and Python's zipfile.
inline void PackStation(const fs::path& db, const std::string& ident, const fs::path& zip) {
  fs::path backup = zip;
  backup.replace_extension(".fbk");
  fs::remove(backup);
  Run("gbak -b -user SYSDBA -password masterkey " + db.string() + " " + backup.string());
  fs::remove(zip);
  Run("python3 -c \"import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('Identifikace.txt', sys.argv[2] + '\\r\\n')\n    z.write(sys.argv[3], 'Pelvar.cb0')\" " +
      zip.string() + " " + ident + " " + backup.string());
  fs::remove(backup);
}

// The generated practice of one size: main.fdb, the stations' databases and their archives.
inline fs::path Practice(int size) {
  const char* d = std::getenv("PELVAR_BENCH_DIR");
  const fs::path at = (d ? fs::path(d) : fs::temp_directory_path() / "pelvar-bench-practice") /
                      (std::string("wizard-") + kSizes[size]);
  if (fs::exists(at / "done")) return at;
  fs::create_directories(at);
  const std::string generator = (fs::path(PELVAR_SOURCE_DIR) / "tools/practice/generate.py").string();
  Run("python3 " + generator + " --quiet --seed 1 --size " + kSizes[size] + " --today 2026-06-15 --main " +
      (at / "main.fdb").string() + " --station " + (at / "st1.fdb").string() + " --station " +
      (at / "st2.fdb").string());
  for (int i = 1; i <= 2; ++i) {
    const std::string n = std::to_string(i);
    PackStation(at / ("st" + n + ".fdb"), "PC" + n, at / ("stanice" + n + ".zip"));
  }
  std::ofstream(at / "done").put('\n');
  return at;
}

inline void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// A fresh working directory: the practice's main database where "Meldrun.ini" names it,
// the stations' archives on their media (media/pc<n>/stanice<n>.zip), the settings and
// the registry of the demo practice (scripts/demo.sh); the current directory and
// PELVAR_REGISTRY point there.
inline void PrepareWork(const fs::path& practice, const fs::path& work) {
  fs::remove_all(work);
  for (const char* d : {"Data", "Zaloha", "media/pc1", "media/pc2"}) fs::create_directories(work / d);
  fs::copy_file(practice / "main.fdb", work / "Data/Pelvar.fdb");
  fs::copy_file(practice / "stanice1.zip", work / "media/pc1/stanice1.zip");
  fs::copy_file(practice / "stanice2.zip", work / "media/pc2/stanice2.zip");
  const std::string w = work.string();
  WriteText(work / "Meldrun.ini", "[DATABAZE]\r\nPath=" + w + "/Data\r\nDBFileName=Pelvar.fdb\r\nBkpPath=" + w +
                                      "/Zaloha\r\nBkpFileName=Pelvar.gbk\r\n[PROGRAM_FLOW]\r\nCommitAfter=900\r\n"
                                      "WorkFlowCycles=1\r\n[RESULTS]\r\nRequestForDestination=NE\r\n[ARCHIV]\r\n"
                                      "ArchDir=ARCHIV\r\n");
  const std::string key = "HKEY_CURRENT_USER\\Software\\Brontek\\Pelvar";
  std::string reg = "PELVAR REGISTRY 1\n\n[" + key + "\\LastValues]\n\"Path\"=\"PC1|" + w +
                    "/media/pc1/stanice1.zip;PC2|" + w + "/media/pc2/stanice2.zip\"\n";
  for (const char* box : {"Zaklad", "ExPartner", "ExPacient", "Karty", "Doklady", "Ciselniky", "OrgStruktura"})
    reg += std::string("\"CB_") + box + ".Checked\"=dword:00000001\n";
  reg += "\"CB_Uzaverky.Checked\"=dword:00000000\n[" + key + "\\AutoChange]\n\"CB_AutoChange.Checked\"=dword:00000001\n[" +
         key + "\\VerifyZaloha]\n\"CB_VerifyZaloha.Checked\"=dword:00000001\n[" + key +
         "\\PonechatData]\n\"CB_PonechatData.Checked\"=dword:00000001\n";
  WriteText(work / "registry.reg", reg);
  ::setenv("PELVAR_REGISTRY", (work / "registry.reg").c_str(), 1);
  fs::current_path(work);
}

}  // namespace pelvar::bench
