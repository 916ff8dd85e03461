// The main server named in the settings file by another name of this machine (its
// address, its host name, either with the server's port) is this machine's server on localhost: a restore of the main
// database through it that fails half way leaves the main database as it was, online and
// whole, and a backup through it replaces a backup file that this program's user owns.
// Checked against the Firebird server on localhost and isql-fb.
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "support/firebird.h"
#include "support/practice.h"
#include "sync/DmMeld.h"
#include "main_form_double.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

// Its address, and its host name where that resolves (a machine whose name nobody
// resolves cannot be reached by it).
std::vector<std::string> NamesOfThisMachine() {
  std::vector<std::string> names{"127.0.0.1"};
  char host[256] = {};
  addrinfo* found = nullptr;
  if (gethostname(host, sizeof host - 1) == 0 && getaddrinfo(host, nullptr, nullptr, &found) == 0) {
    freeaddrinfo(found);
    names.push_back(host);
    names.push_back(std::string(host) + "/3050");
  }
  return names;
}

// A main database of two tables, the second one large enough that a backup damaged from
// two thirds on is damaged inside its rows.
std::unique_ptr<FbTestDb> MainDatabase() {
  auto db = FbTestDb::Create(FbTestDb::Mode::Server, "main.fdb");
  db->RunSql(
      "create table A (ID integer not null primary key, S varchar(20));\n"
      "create table B (ID integer not null primary key, S varchar(200));\n"
      "insert into A values (1, 'a');\ninsert into A values (2, 'b');\ncommit;\n"
      "set term ^;\n"
      "execute block as declare i integer = 0; begin while (i < 3000) do begin "
      "insert into B values (:i, lpad('', 150, 'x') || :i); i = i + 1; end end^\n"
      "set term ;^\ncommit;\n");
  return db;
}

TEST(MainServerOfThisMachine, AFailedRestoreLeavesTheMainDatabaseWholeAndOnline) {
  PELVAR_REQUIRE_SERVER();
  InstallClientLibraryNameProvider();
  for (const std::string& name : NamesOfThisMachine()) {
    SCOPED_TRACE(name);
    auto db = MainDatabase();
    MainFormDouble form;
    form.Ini["SERVER/ServerName"] = name;
    form.Ini["SERVER/ServerProtocol"] = "TCP/IP";
    TDMMeldrun dm(nullptr, form);
    const std::string bkp = db->Dir().File("main.fbk");
    ASSERT_TRUE(dm.BackupDatabase(db->Path(), bkp, 1, "b", 'M', 0, 0));
    const std::string data = ReadFile(bkp);
    // From two thirds on the backup holds bytes of no record. Not cut short: the server's
    // restore of a backup that ends early asks for its next volume on its standard output,
    // which for the server is whichever of its own files took that number (its lock file,
    // once its security database), and writes the question into it.
    const std::string cut = db->Dir().File("cut.fbk");
    std::string damaged = data;
    std::mt19937 bytes(1);
    for (size_t at = data.size() * 2 / 3; at < damaged.size(); ++at) damaged[at] = static_cast<char>(bytes());
    WriteFile(cut, damaged);
    fs::permissions(cut, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    EXPECT_THROW(dm.RestoreDatabase(db->Path(), cut, 2, "r", 'M', 0, 0), Exception);
    EXPECT_FALSE(dm.MemoProgressWindow()->Visible());
    const std::string main = "localhost:" + db->Path();
    EXPECT_EQ(QueryOne(main, "select MON$SHUTDOWN_MODE as V from MON$DATABASE;"), "0");
    EXPECT_EQ(QueryOne(main, "select count(*) as V from A;"), "2");
    EXPECT_EQ(QueryOne(main, "select count(*) as V from B;"), "3000");
    for (const auto& e : fs::directory_iterator(db->Dir().Path()))
      EXPECT_EQ(e.path().string().find(".restoring"), std::string::npos) << e.path();

    // A sound backup replaces it.
    ASSERT_TRUE(dm.RestoreDatabase(db->Path(), bkp, 0, "r", 'M', 0, 0));
    EXPECT_EQ(QueryOne(main, "select count(*) as V from B;"), "3000");
  }
}

TEST(MainServerOfThisMachine, ABackupReplacesABackupFileThisProgramsUserOwns) {
  PELVAR_REQUIRE_SERVER();
  InstallClientLibraryNameProvider();
  for (const std::string& name : NamesOfThisMachine()) {
    SCOPED_TRACE(name);
    auto db = MainDatabase();
    MainFormDouble form;
    form.Ini["SERVER/ServerName"] = name;
    form.Ini["SERVER/ServerProtocol"] = "TCP/IP";
    TDMMeldrun dm(nullptr, form);
    // Left by an earlier run of this program's user, readable by all.
    const std::string bkp = db->Dir().File("main.fbk");
    WriteFile(bkp, "an older backup");
    fs::permissions(bkp, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
    ASSERT_TRUE(dm.BackupDatabase(db->Path(), bkp, 1, "b", 'M', 0, 0));
    const std::string restored = db->Dir().File("restored.fdb");
    ASSERT_TRUE(dm.RestoreDatabase(restored, bkp, 0, "r", 'M', 0, 0));
    EXPECT_EQ(QueryOne("localhost:" + restored, "select count(*) as V from B;"), "3000");
  }
}

// Through this machine's server too, the main database named by a link of this user's
// is restored in place of the file the link leads to (the link stays); one reached
// through another user's folder link is restored as named: the link is replaced and the
// file it led to keeps its data.
TEST(MainServerOfThisMachine, AMainDatabaseNamedByALinkIsRestoredWhereATrustedLinkLeads) {
  PELVAR_REQUIRE_SERVER();
  InstallClientLibraryNameProvider();
  const bool root = ::geteuid() == 0;
  auto db = MainDatabase();
  MainFormDouble form;
  form.Ini["SERVER/ServerName"] = "127.0.0.1/3050";
  form.Ini["SERVER/ServerProtocol"] = "TCP/IP";
  TDMMeldrun dm(nullptr, form);
  const std::string bkp = db->Dir().File("main.fbk");
  ASSERT_TRUE(dm.BackupDatabase(db->Path(), bkp, 1, "b", 'M', 0, 0));
  // The file in place holds what was there before: B emptied.
  db->RunSql("delete from B;\ncommit;\n");
  const struct {
    const char* name;
    bool through_other_users_folder;
  } rows[] = {{"own link", false}, {"through another user's folder link", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.through_other_users_folder && !root) continue;
    const std::string real_dir = db->Dir().File(row.through_other_users_folder ? "real2" : "real1");
    fs::create_directories(real_dir);
    fs::permissions(real_dir, fs::perms::all);
    const std::string real = real_dir + "/main.fdb";
    fs::copy_file(db->Path(), real);
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    std::string to = real;
    if (row.through_other_users_folder) {
      const std::string folder_link = db->Dir().File("their-folder");
      fs::create_directory_symlink(real_dir, folder_link);
      ASSERT_EQ(::lchown(folder_link.c_str(), 4343, static_cast<gid_t>(-1)), 0);
      to = folder_link + "/main.fdb";
    }
    ASSERT_EQ(QueryOne("localhost:" + real, "select count(*) as V from B;"), "0");
    const std::string link = db->Dir().File(row.through_other_users_folder ? "link2.fdb" : "link1.fdb");
    fs::create_symlink(to, link);
    ASSERT_TRUE(dm.RestoreDatabase(link, bkp, 2, "r", 'M', 0, 0));
    if (row.through_other_users_folder) {
      EXPECT_FALSE(fs::is_symlink(link));
      EXPECT_EQ(QueryOne("localhost:" + real, "select count(*) as V from B;"), "0");
      EXPECT_EQ(QueryOne("localhost:" + link, "select count(*) as V from B;"), "3000");
    } else {
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(QueryOne("localhost:" + real, "select count(*) as V from B;"), "3000");
    }
    for (const auto& e : fs::directory_iterator(real_dir)) EXPECT_EQ(e.path().filename(), "main.fdb") << e.path();
  }
}

}  // namespace
}  // namespace pelvar::test
