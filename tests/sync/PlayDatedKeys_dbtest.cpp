// Rows whose natural key holds a day or a time (and the texts beside it) that one side
// corrected after main gave the row to a station, played through the engine's run on a
// copy of the practice's main database and a station that is main's delivery (every row
// main's under main's key, the delivered natural keys and the end of main's journal as
// the wizard keeps them). For every such table, three rows:
// - the station corrected the day or time: the edit plays into main's row of its key,
//   never as a second row;
// - main alone corrected it (another program, in main's journal) and the station edited
//   another column: the edit plays into main's row, and main's day or time stays;
// - both corrected it, differently: main's row stays as it is, the station's row stays
//   marked and is listed as held until the two agree.
// Where the day belongs to the row's parent (a laboratory result's items, a transfer's
// animals), the parent's day is the one corrected and the child carries the edit.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "support/practice.h"
#include "sync/DmMeld.h"
#include "sync/GivenRows.h"
#include "sync/Meldrun.h"
#include "main_form_double.h"
#include "play_integrity.h"
#include "play_practice.h"
#include "play_station_fixture.h"

namespace pelvar::test {
namespace {

// The kinds of value a corrected column holds: the values of the station's correction
// (case 1 and 3) and of main's (case 2 and 3), each row its own so that no two rows of a
// patient or partner meet under one natural key.
enum Kind { kDay, kTime, kOldDay };
struct Values {
  const char* station1;
  const char* station3;
  const char* main2;
  const char* main3;
};
constexpr Values kValues[] = {
    {"'2026-05-04'", "'2026-05-05'", "'2026-05-06'", "'2026-05-07'"},
    {"'23:58:17.1234'", "'23:57:16.5'", "'07:01:02.5'", "'07:03:04.25'"},
    {"'2022-02-11'", "'2022-02-12'", "'2022-03-13'", "'2022-03-14'"},
};

struct DatedTable {
  const char* table;
  const char* key;        // the key column (the first of a longer primary key: its rows are
                          // picked one per value)
  const char* column;     // the corrected column, of the table or of its parent
  Kind kind;
  const char* edit;       // a column the station edits beside it, and its value per case
  const char* edits[3];
  const char* parent = "";      // the parent that holds the corrected column
  const char* parent_key = "";  // its key, which the table refers to by the same name
  const char* where = "";       // which rows the table's cases take
  const char* order = "";       // in which order (by key when empty)
  // A table that never takes a station's edit of a row main has (closing items): each
  // case leaves main's row as main has it, and no second row comes.
  bool add_only = false;
};

const DatedTable kTables[] = {
    {"DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", "CAS", kTime, "HODNOCENI", {"'dk1'", "'dk2'", "'dk3'"}},
    {"DOKLAD_POLOZKA_FA", "ID_DOKLAD_POLOZKA", "CAS", kTime, "VYROBNI_CISLO", {"'dk1'", "'dk2'", "'dk3'"}},
    {"DOKLAD_POLOZKA_PD", "ID_DOKLAD_POLOZKA", "CAS", kTime, "VYROBNI_CISLO", {"'dk1'", "'dk2'", "'dk3'"}},
    // Items no other case's row refers to (a row whose item is held waits for it).
    {"DOKLAD_POLOZKA_UM", "ID_DOKLAD_POLOZKA", "CAS", kTime, "VYROBNI_CISLO", {"'dk1'", "'dk2'", "'dk3'"}, "", "",
     "ID_DOKLAD_POLOZKA not in (select ID_DOKLAD_POLOZKA from KOPROLOGIE union select ID_DOKLAD_POLOZKA from "
     "VAKCINACE_ODCERVENI union select ID_DOKLAD_POLOZKA from CESTA)"},
    {"DOKLAD_POLOZKA_SK", "ID_DOKLAD_POLOZKA", "CAS", kTime, "VYROBNI_CISLO", {"'dk1'", "'dk2'", "'dk3'"}},
    {"DENNI_ZAZNAM_HODNOTA", "ID_DENNI_ZAZNAM_HODNOTA", "CAS", kTime, "PULS", {"71", "72", "73"}},
    {"VYSETRENI_NA_VZTEKLINU", "ID_VYSETRENI_NA_VZTEKLINU", "ZALOZENI_ZAZNAMU", kDay, "POZNAMKA",
     {"'dk1'", "'dk2'", "'dk3'"}},
    {"VYSETRENI_NOVOTVARU_MZ", "ID_VYSETRENI_NOVOTVARU_MZ", "ZALOZENI_ZAZNAMU", kDay, "POZNAMKA",
     {"'dk1'", "'dk2'", "'dk3'"}},
    {"VYSETRENI_HISTOLOGIE", "ID_VYSETRENI_HISTOLOGIE", "ZALOZENI_ZAZNAMU", kDay, "MATERIAL",
     {"'dk1'", "'dk2'", "'dk3'"}},
    {"REVERS", "ID_REVERS", "ZALOZENI_ZAZNAMU", kDay, "TEXT", {"'dk1'", "'dk2'", "'dk3'"}},
    {"MEZINARODNI_OSVEDCENI", "ID_MEZINARODNI_OSVEDCENI", "ZALOZENI_ZAZNAMU", kDay, "ZEME",
     {"'dk1'", "'dk2'", "'dk3'"}},
    // The transfers of the animals' cases, each case the same on both: a transfer is held
    // with its animals.
    {"PREMISTENI_ZVIRETE", "ID_PREMISTENI_ZVIRETE", "DATUM", kDay, "MISTO_URCENI", {"'dk1'", "'dk2'", "'dk3'"}, "",
     "", "ID_PREMISTENI_ZVIRETE in (select ID_PREMISTENI_ZVIRETE from PREMISTENI_ZVIRETE_ZVI)"},
    {"PREMISTENI_ZVIRETE_ZVI", "ID_PREMISTENI_ZVIRETE", "DATUM", kDay, "DRUH", {"'dk1'", "'dk2'", "'dk3'"},
     "PREMISTENI_ZVIRETE", "ID_PREMISTENI_ZVIRETE"},
    // Deposits used by payments first, so that the held one is none of the payments' cases'.
    {"PARTNER_ZALOHA", "ID_PARTNER_ZALOHA", "DATUM", kDay, "POZNAMKA", {"'dk1'", "'dk2'", "'dk3'"}, "", "", "",
     "(select count(*) from PARTNER_ZALOHA_CERPANI c where c.ID_PARTNER_ZALOHA = PARTNER_ZALOHA.ID_PARTNER_ZALOHA) "
     "desc, ID_PARTNER_ZALOHA"},
    {"PARTNER_ZALOHA_CERPANI", "ID_PARTNER_ZALOHA_CERPANI", "DATUM", kDay, "CASTKA", {"71.5", "72.5", "73.5"}},
    // Results whose item no trip's case holds.
    {"KOPROLOGIE", "ID_KOPROLOGIE", "ZALOZENI_ZAZNAMU", kDay, "VYSLEDEK", {"'dk1'", "'dk2'", "'dk3'"}, "", "",
     "ID_DOKLAD_POLOZKA not in (select ID_DOKLAD_POLOZKA from CESTA where ID_DOKLAD_POLOZKA > 0)"},
    {"SOUBOR", "ID_SOUBOR", "DATUM", kDay, "NAZEV_SOUBORU", {"'dk1'", "'dk2'", "'dk3'"}},
    {"VAKCINACE_ODCERVENI", "ID_VAKCINACE_ODCERVENI", "DATUM", kDay, "SARZE", {"'dk1'", "'dk2'", "'dk3'"}, "", "",
     "ID_DOKLAD_POLOZKA not in (select ID_DOKLAD_POLOZKA from CESTA where ID_DOKLAD_POLOZKA > 0)"},
    {"LABVH", "ID_LABVH", "CAS", kTime, "LABORATOR", {"'dk1'", "'dk2'", "'dk3'"}},
    {"LABVD", "ID_LABVH", "DATUM", kDay, "VYSLEDEK", {"'dk1'", "'dk2'", "'dk3'"}, "LABVH", "ID_LABVH"},
    {"CESTA", "ID_CESTA", "DATUM", kDay, "ODKUD", {"'dk1'", "'dk2'", "'dk3'"}, "", "", "ID_DOKLAD_POLOZKA = -1"},
    // A trip names its owner's-account item by the item's day and time.
    {"CESTA", "ID_DOKLAD_POLOZKA", "CAS", kTime, "KAM", {"'dk1'", "'dk2'", "'dk3'"}, "DOKLAD_POLOZKA_UM",
     "ID_DOKLAD_POLOZKA"},
    {"OBRAZOVA_DOKUMENTACE", "ID_OBRAZOVA_DOKUMENTACE", "ZALOZENI_ZAZNAMU", kDay, "POPIS",
     {"'dk1'", "'dk2'", "'dk3'"}},
    // Receipts older than the window their numbers are looked up in are found by their day.
    {"PRODEJKA", "ID_PRODEJKA", "ZALOZENI_ZAZNAMU", kOldDay, "CENA", {"71.5", "72.5", "73.5"}, "", "",
     "ZALOZENI_ZAZNAMU < '2023-01-01'"},
    {"ZPRAVA", "ID_ZPRAVA", "DATUM", kDay, "TEXT", {"'dk1'", "'dk2'", "'dk3'"}},
    {"DOKLAD_POLOZKA_UZ", "ID_DOKLAD_POLOZKA", "DATUM_EXPIRACE", kDay, "VYROBNI_CISLO", {"'dk1'", "'dk2'", "'dk3'"},
     "", "", "", "", true},
};

// Main as a station was given it: three receipts made older than the window, no marks;
// the station is its copy. Made once for the suite.
struct Delivery {
  TempDir dir{"pelvar-datedkeys-set"};
  std::string main = dir.File("main.fdb");
  std::string station = dir.File("st.fdb");
  std::shared_ptr<TGivenTexts> texts = std::make_shared<TGivenTexts>();
  int64_t journal_end = 0;

  Delivery() {
    PlayPractice::CopyTo("main.fdb", main);
    Exec(main,
         "update PRODEJKA set ZALOZENI_ZAZNAMU = dateadd(-" + std::to_string(1500) +
             " day to ZALOZENI_ZAZNAMU) where ID_PRODEJKA in (select first 3 ID_PRODEJKA from PRODEJKA where "
             "ID_PRODEJKA > 0 order by ID_PRODEJKA);\n"
             "set term ^;\n"
             "execute block as declare t varchar(63); begin\n"
             "  for select trim(RDB$RELATION_NAME) from RDB$RELATION_FIELDS where RDB$FIELD_NAME = 'ST' and\n"
             "      coalesce(RDB$SYSTEM_FLAG, 0) = 0 into :t do\n"
             "    execute statement 'update ' || t || ' set ST = null where ST is not null';\n"
             "end^\n"
             "set term ;^\n");
    // Three trips with an item of their own (the real practice's set has fewer): a trip
    // without one takes an item no other case's row names, and its variant.
    while (std::stoi(Q1(main, "select count(distinct ID_DOKLAD_POLOZKA) as V from CESTA where ID_DOKLAD_POLOZKA > 0")) <
           3) {
      const std::string item = Q1(
          main,
          "select max(ID_DOKLAD_POLOZKA) as V from DOKLAD_POLOZKA_UM u where ID_DOKLAD_POLOZKA > 0 and not exists "
          "(select 1 from KOPROLOGIE k where k.ID_DOKLAD_POLOZKA = u.ID_DOKLAD_POLOZKA) and not exists (select 1 from "
          "VAKCINACE_ODCERVENI v where v.ID_DOKLAD_POLOZKA = u.ID_DOKLAD_POLOZKA) and not exists (select 1 from CESTA c "
          "where c.ID_DOKLAD_POLOZKA = u.ID_DOKLAD_POLOZKA)");
      Exec(main, "update CESTA set ID_DOKLAD_POLOZKA = " + item +
                     ", ID_VARIANTA = (select ID_VARIANTA from DOKLAD_POLOZKA_UM where ID_DOKLAD_POLOZKA = " + item +
                     ") where ID_CESTA = (select max(ID_CESTA) from CESTA where ID_DOKLAD_POLOZKA = -1);\n");
    }
    std::filesystem::copy_file(main, station);
    // The delivered natural keys, as the wizard keeps them for the next round.
    for (const TDatedKey& t : DatedKeys()) {
      const std::string sql = std::string("select cast(") + t.KeyField + " as varchar(12)) || ascii_char(9) || " +
                              AnsiString(DatedKeyText(t)) + " as V from " + t.Table + " where " + t.KeyField + " > 0";
      for (const std::string& line : Qn(main, sql)) {
        const size_t tab = line.find('\t');
        (*texts)[t.Table][std::stoi(line.substr(0, tab))] = Utf8ToAnsi(line.substr(tab + 1));
      }
    }
    journal_end = std::stoll(Q1(main, "select coalesce(max(ID_ZURNAL), 0) as V from ZURNAL"));
  }
};

class PlayDatedKeysDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallClientLibraryNameProvider();
    delivery_ = new Delivery();
  }
  static void TearDownTestSuite() {
    delete delivery_;
    delivery_ = nullptr;
  }
  void SetUp() override {
    std::filesystem::current_path(dir_.Path());
    std::filesystem::copy_file(delivery_->main, Main());
    std::filesystem::copy_file(delivery_->station, Station());
  }
  std::string Main() const { return dir_.File("main.fdb"); }
  std::string Station() const { return dir_.File("st.fdb"); }

  // One run of one cycle with every group on, of a station that is main's delivery.
  THeldRows Play() {
    dm_.OpenDst(Main(), AdministratorUser, AdministratorPassword);
    dm_.OpenSrc(Station(), AdministratorUser, AdministratorPassword);
    dm_.InitStationLists(1);
    dm_.CommitAfter = 900;
    dm_.CycleIndex = 0;
    dm_.IsLastCycle = true;
    dm_.LowestVersion = 200824;
    auto given = std::make_shared<TGivenRows>();
    given->MainJournalEnd = delivery_->journal_end;
    given->DatedTexts = delivery_->texts;
    THeldRows held;
    {
      TMeldrun m;
      m.ReferenceDate = PracticeToday();
      m.OrgStruktura = m.Zaklad = m.ExPartner = m.ExPacient = m.Karty = m.Doklady = m.Ciselniky = true;
      m.FromDelivery = true;
      m.Given = given;
      m.Execute();
      held = m.HeldRows();
    }
    dm_.CommitBoth();
    dm_.Src()->SetConnected(false);
    dm_.Dst()->SetConnected(false);
    return held;
  }
  static std::string Log() {
    std::ifstream in("Import.txt", std::ios::binary);
    return AnsiToUtf8(std::string(std::istreambuf_iterator<char>(in), {}));
  }

  static Delivery* delivery_;
  struct CwdGuard {
    const std::filesystem::path before = std::filesystem::current_path();
    ~CwdGuard() { std::filesystem::current_path(before); }
  };
  TempDir dir_{"pelvar-datedkeys"};
  CwdGuard cwd_;
  MainFormDouble form_;
  TDMMeldrun dm_{nullptr, form_};
};
Delivery* PlayDatedKeysDb::delivery_ = nullptr;

// The three rows of a table's cases: a condition that selects each, and the condition
// that selects the row holding its corrected column (its parent's where it has one).
struct CaseRows {
  std::vector<std::string> rows;
  std::vector<std::string> owners;
};

CaseRows PickRows(const std::string& db, const DatedTable& t) {
  CaseRows out;
  const std::string filter = std::string(t.key) + " > 0" + (*t.where ? std::string(" and ") + t.where : "");
  if (!*t.parent) {
    for (const std::string& k : Qn(db, std::string("select first 3 ") + t.key + " as V from " + t.table + " where " +
                                           filter + " order by " + (*t.order ? t.order : t.key))) {
      out.rows.push_back(std::string(t.key) + " = " + k);
      out.owners.push_back(out.rows.back());
    }
    return out;
  }
  // One row of each of three parents.
  const std::string own_key = Q1(db, std::string("select trim(s.RDB$FIELD_NAME) as V from RDB$RELATION_CONSTRAINTS c join "
                                                 "RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = c.RDB$INDEX_NAME where "
                                                 "c.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' and s.RDB$FIELD_NAME <> '") +
                                         t.parent_key + "' and c.RDB$RELATION_NAME = '" + t.table + "'");
  for (const std::string& line :
       Qn(db, std::string("select first 3 ") + t.parent_key + " || ' ' || min(" + own_key + ") as V from " + t.table +
                  " where " + filter + " group by " + t.parent_key + " order by " + t.parent_key)) {
    const size_t blank = line.find(' ');
    const std::string parent = line.substr(0, blank);
    out.rows.push_back(std::string(t.parent_key) + " = " + parent + " and " + own_key + " = " + line.substr(blank + 1));
    out.owners.push_back(std::string(t.parent_key) + " = " + parent);
  }
  return out;
}

TEST_F(PlayDatedKeysDb, ADayOrTimeOneSideCorrectedPlaysIntoMainsRowOrIsHeldUntilBothAgree) {
  std::vector<CaseRows> picked;
  std::map<std::string, std::string> counts;
  std::string station = "";
  std::string main = "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\n";
  for (const DatedTable& t : kTables) {
    CaseRows rows = PickRows(Main(), t);
    ASSERT_EQ(rows.rows.size(), 3u) << t.table;
    counts[t.table] = Q1(Main(), std::string("select count(*) as V from ") + t.table);
    const Values& v = kValues[t.kind];
    const std::string owner_table = *t.parent ? t.parent : t.table;
    const auto set_owner = [&](const std::string& where, const char* value, bool mark) {
      return "update " + owner_table + " set " + t.column + " = " + value + (mark ? ", ST = 'U'" : "") + " where " +
             where + ";\n";
    };
    const auto edit = [&](int i) {
      return std::string("update ") + t.table + " set " + t.edit + " = " + t.edits[i] + ", ST = 'U' where " +
             rows.rows[i] + ";\n";
    };
    // 1: the station corrected the day or time (and, for a child, edited the child).
    station += set_owner(rows.owners[0], v.station1, true);
    if (*t.parent) station += edit(0);
    // 2: main corrected it, the station edited another column.
    main += set_owner(rows.owners[1], v.main2, false);
    station += edit(1);
    // 3: both corrected it.
    main += set_owner(rows.owners[2], v.main3, false);
    station += set_owner(rows.owners[2], v.station3, true);
    if (*t.parent) station += edit(2);
    picked.push_back(std::move(rows));
  }
  Exec(Station(), station);
  Exec(Main(), main);
  form_.Auto = true;
  const THeldRows held = Play();
  const std::string log = Log();
  for (size_t i = 0; i < std::size(kTables); ++i) {
    const DatedTable& t = kTables[i];
    SCOPED_TRACE(std::string(t.table) + (*t.parent ? std::string(" of ") + t.parent : ""));
    const CaseRows& rows = picked[i];
    const Values& v = kValues[t.kind];
    const std::string owner_table = *t.parent ? t.parent : t.table;
    const auto has = [&](const std::string& db, const std::string& table, const std::string& where,
                         const std::string& condition) {
      return Q1(db, "select count(*) as V from " + table + " where " + where + " and " + condition) == "1";
    };
    const std::string edited = std::string(t.edit) + " = ";
    const std::string corrected = std::string(t.column) + " = ";
    // No second row anywhere.
    EXPECT_EQ(Q1(Main(), std::string("select count(*) as V from ") + t.table), counts[t.table]) << log;
    if (t.add_only) {
      EXPECT_FALSE(has(Main(), t.table, rows.rows[0], corrected + v.station1)) << log;
      EXPECT_TRUE(has(Main(), t.table, rows.rows[1], corrected + v.main2)) << log;
      EXPECT_FALSE(has(Main(), t.table, rows.rows[1], edited + t.edits[1])) << log;
      EXPECT_TRUE(has(Main(), t.table, rows.rows[2], corrected + v.main3)) << log;
      continue;
    }
    // 1: main's row takes the station's correction.
    EXPECT_TRUE(has(Main(), owner_table, rows.owners[0], corrected + v.station1)) << log;
    if (*t.parent) {
      EXPECT_TRUE(has(Main(), t.table, rows.rows[0], edited + t.edits[0])) << log;
    }
    // 2: main's row takes the station's edit and keeps main's correction.
    EXPECT_TRUE(has(Main(), owner_table, rows.owners[1], corrected + v.main2)) << log;
    EXPECT_TRUE(has(Main(), t.table, rows.rows[1], edited + t.edits[1])) << log;
    // 3: main's row stays; the station's stays marked and is held.
    EXPECT_TRUE(has(Main(), owner_table, rows.owners[2], corrected + v.main3)) << log;
    if (*t.parent) {
      EXPECT_FALSE(has(Main(), t.table, rows.rows[2], edited + t.edits[2])) << log;
    }
    EXPECT_TRUE(has(Station(), owner_table, rows.owners[2], "ST is not null")) << log;
    const auto h = held.find(AnsiString(owner_table));
    EXPECT_TRUE(h != held.end() &&
                h->second.count(std::stoi(rows.owners[2].substr(rows.owners[2].rfind(' ') + 1))) == 1)
        << log;
  }
}

}  // namespace
}  // namespace pelvar::test
