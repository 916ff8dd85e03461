// Rows held by the previous version (its delivered-keys file keeps neither the rows as
// their stations were given them nor the dates and times it delivered) wait through a
// round of this version while main and the other stations edit them, and play once main
// takes the advised corrections: through the whole wizard in the in-process engine on the
// small practice of tools/practice, two stations whose media are made and read with the
// real peers (Python's zipfile, unzip, gbak). Held rows of every kind: a partner and a
// patient both sides renamed, a swap of two partners' codes, a visit whose time both
// sides moved, a document both sides renumbered. After every round a ledger of every edit
// (main's between the rounds, each station's) holds: the edit stands in main, or a later
// edit of the same cell replaced it, or a station's log names the row and the column it
// replaced ("Přepsáno"), or the row is held: its station's log lists it and its delivery
// carries the edit back, marked, under main's key.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rounds_fixture.h"
#include "sync/GivenRows.h"

namespace pelvar::test {
namespace {

class MldrHeldUpgradeDb : public MldrRoundsDb {
 protected:
  struct Edit {
    std::string table, key_column, key, column, value, who;
    int round = 0;
  };

  static std::string SetRow(const std::string& table, const std::string& key_column, const std::string& key,
                            const std::string& assignments) {
    return "update " + table + " set " + assignments + " where " + key_column + " = " + key + ";\n";
  }
  static std::string CellOf(const std::string& db, const Edit& e, bool with_mark = false) {
    return Q1(db, "select " + std::string(with_mark ? "coalesce(ST, '-') || '|' || " : "") + "coalesce(cast(" +
                      e.column + " as varchar(400)), '<null>') as V from " + e.table + " where " + e.key_column +
                      " = " + e.key);
  }
  // Records the edits `who` made in db of the columns of a row, played in round `round`.
  void Record(const std::string& db, const std::string& who, int round, const std::string& table,
              const std::string& key_column, const std::string& key, const std::vector<std::string>& columns) {
    for (const std::string& c : columns) {
      Edit e{table, key_column, key, c, "", who, round};
      e.value = CellOf(db, e);
      ASSERT_EQ(e.value.find("<null>"), std::string::npos) << table << "." << c << " " << key;
      ledger_.push_back(e);
    }
  }
  std::string StationLog(int n) const {
    return AnsiToUtf8(ReadFile(Work("ARCHIV/Import_" + std::to_string(n) + "_PC" + std::to_string(n) + ".txt")));
  }
  // A line of log names the row: "Přepsáno" for the table and key, with the column where
  // given; or, listing it held, a dump of the row that begins with its key.
  static bool NamesOverwritten(const std::string& log, const Edit& e, bool column) {
    std::istringstream lines(log);
    const std::string head = "Přepsáno          : " + e.table + ", klíč " + e.key + ":";
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(head, 0) == 0 && (!column || line.find(" " + e.column + "=") != std::string::npos ||
                                       line.find("(" + e.column + "=") != std::string::npos))
        return true;
    return false;
  }
  static bool ListsHeld(const std::string& log, const Edit& e) {
    std::istringstream lines(log);
    const std::string copied = ": " + e.table + ", " + e.key + " |";  // the copy engine's dump
    const std::string memory = e.key_column + ": " + e.key + " |";    // the memory-table import's
    for (std::string line; std::getline(lines, line);)
      if (line.find(copied) != std::string::npos || line.find(" " + memory) != std::string::npos ||
          line.rfind(memory, 0) == 0)
        return true;
    return false;
  }
  // The ledger after round `round`, in which the stations `played` played.
  void ExpectLedger(int round, const std::set<int>& played) {
    SCOPED_TRACE("ledger after round " + std::to_string(round));
    std::map<int, std::string> logs;
    for (int n : played) logs[n] = StationLog(n);
    std::map<int, std::string> delivered;
    for (size_t i = 0; i < ledger_.size(); ++i) {
      const Edit& e = ledger_[i];
      if (e.round > round || settled_.count(i)) continue;
      const std::string now = CellOf(Main(), e);
      if (now == e.value) {
        held_.erase(i);
        continue;
      }
      bool replaced = false;
      for (size_t j = i + 1; j < ledger_.size() && !replaced; ++j)
        replaced = ledger_[j].round <= round && ledger_[j].table == e.table && ledger_[j].key == e.key &&
                   ledger_[j].column == e.column;
      bool named = false;
      for (const auto& [n, log] : logs)
        named = named || NamesOverwritten(log, e, true) || ("PC" + std::to_string(n) == e.who && NamesOverwritten(log, e, false));
      if (replaced || named) {
        settled_.insert(i);
        held_.erase(i);
        continue;
      }
      const int n = e.who == "main" ? 0 : std::stoi(e.who.substr(2));
      if (n != 0 && !played.count(n) && held_.count(i)) continue;  // held, its station away
      if (n != 0 && played.count(n) && ListsHeld(logs[n], e)) {
        if (!delivered.count(n)) delivered[n] = Unpack(n, "ledger_r" + std::to_string(round) + "_pc" + std::to_string(n) + ".fdb");
        const std::string carried = CellOf(delivered[n], e, true);
        if (carried.size() > 2 && carried.substr(0, 2) != "-|" && carried.substr(carried.find('|') + 1) == e.value) {
          held_.insert(i);
          continue;
        }
        ADD_FAILURE() << e.who << "'s edit of " << e.table << "." << e.column << " (" << e.key_column << " = " << e.key
                      << ") to [" << e.value << "] of round " << e.round << " is listed held, but the delivery carries ["
                      << carried << "]";
        continue;
      }
      ADD_FAILURE() << e.who << "'s edit of " << e.table << "." << e.column << " (" << e.key_column << " = " << e.key
                    << ") to [" << e.value << "] of round " << e.round << " is lost without a word: main holds [" << now
                    << "]";
    }
  }
  // The delivered-keys file as the previous version left it: no rows kept as their stations
  // were given them, no dates and times of the rows found by them.
  void AsPreviousVersionKeptKeys() {
    const std::string path = dir_.File("Dodane_klice.txt");
    ASSERT_TRUE(fs::exists(path)) << path;
    std::istringstream lines(ReadFile(path));
    std::string kept;
    int dropped = 0;
    for (std::string line; std::getline(lines, line);) {
      bool drop = line.rfind("=\t", 0) == 0;
      // That version kept no dated-key line of any table.
      for (const TDatedKey& t : DatedKeys()) drop = drop || line.rfind(std::string(t.Table) + "\t", 0) == 0;
      if (drop) {
        ++dropped;
        continue;
      }
      kept += line + "\n";
    }
    ASSERT_GT(dropped, 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << kept;
  }

  // The rows the previous version carried to PC2 stay held, listed and carried back marked
  // under their keys, every round: none is taken for a row main gave and deleted
  // ("Obnoveno") or played over main's row of its code.
  // PC2 deleted the second of them (deleted_second): it is gone, listed no more.
  void ExpectOlderRowsHeld(int round, bool deleted_second = false) {
    SCOPED_TRACE("the previous version's carried rows after round " + std::to_string(round));
    const std::string log = StationLog(2);
    EXPECT_EQ(log.find("Obnoveno"), std::string::npos) << log;
    EXPECT_EQ(Q1(Main(), "select count(*) as V from PARTNER where PARTNER_NAZEV starting with 'Starší'"), "0");
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(Q1(Main(), "select count(*) as V from PARTNER where ID_PARTNER = " + old_keys_[i]), "0");
      EXPECT_EQ(Q1(Main(), "select count(*) as V from PARTNER where PARTNER = '" + old_codes_[i] + "'"), "1");
      EXPECT_EQ(ListsHeld(log, Edit{"PARTNER", "ID_PARTNER", old_keys_[i], "", "", "PC2", round}),
                i == 0 || !deleted_second)
          << log;
    }
    const std::string delivered = Unpack(2, "up_old_r" + std::to_string(round) + "_pc2.fdb");
    EXPECT_EQ(Q1(delivered, "select cast(list(ID_PARTNER || '|' || PARTNER || '|' || ST, ' ') as varchar(200)) as V from "
                            "(select * from PARTNER where PARTNER_NAZEV starting with 'Starší' order by PARTNER_NAZEV)"),
              old_keys_[0] + "|" + old_codes_[1] + "|U" +
                  (deleted_second ? "" : " " + old_keys_[1] + "|" + old_codes_[0] + "|U"));
  }

  std::vector<Edit> ledger_;
  std::set<size_t> settled_, held_;
  std::vector<std::string> old_keys_;
  std::string old_codes_[2];
};

const char* const kJournalOnMain = "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\n";

// 1. PC1 and PC2 from the practice's station data.
// 2. Held by the previous version: main renames P0, A0, D0 and moves V0; PC1 renames P0
//    and A0 otherwise and moves V0 otherwise; PC2 swaps the codes of P1 and P2 and
//    renumbers D0 otherwise. PC2 hands in the delivery as that version left it, with two
//    partners it carried under keys of its own (a swap of two other partners' codes).
//    Then the delivered-keys file as that version left it.
// 3. They wait: main edits P0's street, A0's breed, P2's phone and V0's text; PC2 edits P0's
//    e-mail and A0's name (both play into main's rows, whole); PC1 edits P1's phone.
// 4. Main takes the advised corrections and edits D0's constant symbol: every held row
//    plays, naming main's values it replaces. PC2 deletes one of the two partners the
//    previous version carried; the other stays held, as in every round before.
TEST_F(MldrHeldUpgradeDb, RowsHeldByThePreviousVersionWaitThroughEditsAndPlayWithoutLosingOne) {
  for (int n = 1; n <= 2; ++n) PackPractice("st.fdb", n);
  ASSERT_TRUE(PlayRound(2).finished);
  std::string st[2];
  for (int n = 1; n <= 2; ++n) st[n - 1] = Unpack(n, "up_r2_pc" + std::to_string(n) + ".fdb");
  const std::vector<std::string> P =
      Qn(st[0], "select ID_PARTNER as V from PARTNER x where ID_PARTNER > 0 and PARTNER > '' and ST is null and "
                "(select count(*) from PARTNER y where y.PARTNER = x.PARTNER) = 1 order by ID_PARTNER rows 3");
  const std::vector<std::string> A =
      Qn(st[0], "select ID_PACIENT as V from PACIENT x where ID_PACIENT > 0 and PACIENT > '' and ST is null and "
                "(select count(*) from PACIENT y where y.PACIENT = x.PACIENT) = 1 order by ID_PACIENT rows 1");
  const std::vector<std::string> V =
      Qn(st[0], "select ID_DENNI_ZAZNAM as V from DENNI_ZAZNAM where ST is null and ID_DENNI_ZAZNAM > 0 and "
                "ID_PACIENT > 0 and CAS is not null order by ID_DENNI_ZAZNAM rows 1");
  const std::vector<std::string> D =
      Qn(st[0], "select ID_DOKLAD as V from DOKLAD x where ID_DOKLAD > 0 and DOKLAD > '' and ST is null and (select "
                "count(*) from DOKLAD y where y.DOKLAD = x.DOKLAD) = 1 order by ID_DOKLAD rows 1");
  ASSERT_EQ(P.size(), 3u);
  ASSERT_EQ(A.size(), 1u);
  ASSERT_EQ(V.size(), 1u);
  ASSERT_EQ(D.size(), 1u);
  // Two more partners, whose codes PC2 swapped under the previous version.
  const std::vector<std::string> O =
      Qn(st[1], "select PARTNER as V from PARTNER x where ID_PARTNER > 0 and PARTNER > '' and ST is null and "
                "(select count(*) from PARTNER y where y.PARTNER = x.PARTNER) = 1 order by ID_PARTNER rows 4 to 5");
  ASSERT_EQ(O.size(), 2u);
  old_codes_[0] = O[0];
  old_codes_[1] = O[1];
  const auto code = [this](const std::string& table, const std::string& key_column, const std::string& column,
                           const std::string& key) {
    return Q1(Main(), "select " + column + " as V from " + table + " where " + key_column + " = " + key);
  };
  const std::string c1 = code("PARTNER", "ID_PARTNER", "PARTNER", P[1]);
  const std::string c2 = code("PARTNER", "ID_PARTNER", "PARTNER", P[2]);
  {
    SCOPED_TRACE("round 2: the holds");
    Exec(Main(), kJournalOnMain + SetRow("PARTNER", "ID_PARTNER", P[0], "PARTNER = 'UM-0'") +
                     SetRow("PACIENT", "ID_PACIENT", A[0], "PACIENT = 'UMA-0'") +
                     SetRow("DOKLAD", "ID_DOKLAD", D[0], "DOKLAD = 'UMD-0'") +
                     SetRow("DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", V[0], "CAS = '10:20:30.1234'"));
    Record(Main(), "main", 2, "PARTNER", "ID_PARTNER", P[0], {"PARTNER"});
    Record(Main(), "main", 2, "PACIENT", "ID_PACIENT", A[0], {"PACIENT"});
    Record(Main(), "main", 2, "DOKLAD", "ID_DOKLAD", D[0], {"DOKLAD"});
    Record(Main(), "main", 2, "DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", V[0], {"CAS"});
    Exec(st[0], SetRow("PARTNER", "ID_PARTNER", P[0], "PARTNER = 'US-0', PARTNER_NAZEV = 'U2 PC1 Řehoř', ST = 'U'") +
                    SetRow("PACIENT", "ID_PACIENT", A[0], "PACIENT = 'USA-0', JMENO = 'U2 PC1 Čert', ST = 'U'") +
                    SetRow("DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", V[0], "CAS = '09:08:07.0605', ST = 'U'"));
    Record(st[0], "PC1", 2, "PARTNER", "ID_PARTNER", P[0], {"PARTNER", "PARTNER_NAZEV"});
    Record(st[0], "PC1", 2, "PACIENT", "ID_PACIENT", A[0], {"PACIENT", "JMENO"});
    Record(st[0], "PC1", 2, "DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", V[0], {"CAS"});
    Exec(st[1], SetRow("PARTNER", "ID_PARTNER", P[1], "PARTNER = 'US-TMP'") +
                    SetRow("PARTNER", "ID_PARTNER", P[2], "PARTNER = '" + c1 + "', PARTNER_NAZEV = 'U2 PC2 b', ST = 'U'") +
                    SetRow("PARTNER", "ID_PARTNER", P[1], "PARTNER = '" + c2 + "', PARTNER_NAZEV = 'U2 PC2 a', ST = 'U'"));
    for (int i : {1, 2}) Record(st[1], "PC2", 2, "PARTNER", "ID_PARTNER", P[i], {"PARTNER", "PARTNER_NAZEV"});
    Exec(st[1], SetRow("DOKLAD", "ID_DOKLAD", D[0], "DOKLAD = 'USD-0', VARIABILNI_SYMBOL = 'U2 PC2', ST = 'U'"));
    Record(st[1], "PC2", 2, "DOKLAD", "ID_DOKLAD", D[0], {"DOKLAD", "VARIABILNI_SYMBOL"});
    // PC2's delivery as the previous version left it: no marks of its journal or of the
    // keys its carried rows took. That version carried PC2's swap of two partners' codes,
    // held, under keys of the delivery's own (the next its generator gave, main's next
    // ones): rows main never held, that stay held until PC2 deletes them.
    AsOlderVersionLeftIt(st[1]);
    const std::string gen = Q1(Main(), "select gen_id(GEN_PARTNER, 0) as V from RDB$DATABASE");
    old_keys_ = {std::to_string(std::stoll(gen) + 1), std::to_string(std::stoll(gen) + 2)};
    Exec(st[1], "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV, ST) values (" + old_keys_[0] + ", '" +
                    old_codes_[1] + "', 'Starší X', 'U');\ninsert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV, "
                    "ST) values (" + old_keys_[1] + ", '" + old_codes_[0] + "', 'Starší Y', 'U');");
    for (int n = 1; n <= 2; ++n) Pack(st[n - 1], n);
    const Round round = PlayRound(2);
    ASSERT_TRUE(round.finished);
    EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
    ExpectLedger(2, {1, 2});
    ExpectOlderRowsHeld(2);
  }
  AsPreviousVersionKeptKeys();
  {
    SCOPED_TRACE("round 3: they wait");
    Exec(Main(), kJournalOnMain + SetRow("PARTNER", "ID_PARTNER", P[0], "ULICE = 'U3 hlavní ulice'") +
                     SetRow("PACIENT", "ID_PACIENT", A[0], "PLEMENO = 'U3 hlavní plemeno'") +
                     SetRow("PARTNER", "ID_PARTNER", P[2], "TELEFON = 'U3 hlavní tel'") +
                     SetRow("DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", V[0], "DIAGNOZA_POPIS = 'U3 hlavní popis'"));
    Record(Main(), "main", 3, "PARTNER", "ID_PARTNER", P[0], {"ULICE"});
    Record(Main(), "main", 3, "PACIENT", "ID_PACIENT", A[0], {"PLEMENO"});
    Record(Main(), "main", 3, "PARTNER", "ID_PARTNER", P[2], {"TELEFON"});
    Record(Main(), "main", 3, "DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", V[0], {"DIAGNOZA_POPIS"});
    const std::string pc1 = Unpack(1, "up_r3_pc1.fdb"), pc2 = Unpack(2, "up_r3_pc2.fdb");
    Exec(pc1, SetRow("PARTNER", "ID_PARTNER", P[1], "TELEFON = 'U3 PC1 tel', ST = 'U'"));
    Record(pc1, "PC1", 3, "PARTNER", "ID_PARTNER", P[1], {"TELEFON"});
    Exec(pc2, SetRow("PARTNER", "ID_PARTNER", P[0], "EMAIL = 'U3 PC2 mail', ST = 'U'") +
                  SetRow("PACIENT", "ID_PACIENT", A[0], "JMENO = 'U3 PC2 Úl', ST = 'U'"));
    Record(pc2, "PC2", 3, "PARTNER", "ID_PARTNER", P[0], {"EMAIL"});
    Record(pc2, "PC2", 3, "PACIENT", "ID_PACIENT", A[0], {"JMENO"});
    Pack(pc1, 1);
    Pack(pc2, 2);
    const Round round = PlayRound(2);
    ASSERT_TRUE(round.finished);
    EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
    // Main's corrected time of the held visit stays.
    EXPECT_EQ(Q1(Main(), "select CAS as V from DENNI_ZAZNAM where ID_DENNI_ZAZNAM = " + V[0]), "10:20:30.1234");
    ExpectLedger(3, {1, 2});
    ExpectOlderRowsHeld(3);
  }
  {
    SCOPED_TRACE("round 4: main takes the corrections");
    Exec(Main(), kJournalOnMain + SetRow("PARTNER", "ID_PARTNER", P[0], "PARTNER = 'US-0'") +
                     SetRow("PACIENT", "ID_PACIENT", A[0], "PACIENT = 'USA-0'") +
                     SetRow("PARTNER", "ID_PARTNER", P[1], "PARTNER = 'UM-TMP'") +
                     SetRow("PARTNER", "ID_PARTNER", P[2], "PARTNER = '" + c1 + "'") +
                     SetRow("PARTNER", "ID_PARTNER", P[1], "PARTNER = '" + c2 + "'") +
                     SetRow("DOKLAD", "ID_DOKLAD", D[0], "DOKLAD = 'USD-0', KONSTANTNI_SYBOL = 'U4 hl ks'") +
                     SetRow("DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", V[0], "CAS = '09:08:07.0605'"));
    Record(Main(), "main", 4, "PARTNER", "ID_PARTNER", P[0], {"PARTNER"});
    Record(Main(), "main", 4, "PACIENT", "ID_PACIENT", A[0], {"PACIENT"});
    for (int i : {1, 2}) Record(Main(), "main", 4, "PARTNER", "ID_PARTNER", P[i], {"PARTNER"});
    Record(Main(), "main", 4, "DOKLAD", "ID_DOKLAD", D[0], {"DOKLAD", "KONSTANTNI_SYBOL"});
    Record(Main(), "main", 4, "DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", V[0], {"CAS"});
    // PC2 deletes one of the rows the previous version carried to it.
    const std::string pc2 = Unpack(2, "up_r4_pc2.fdb");
    Exec(pc2, "delete from PARTNER where ID_PARTNER = " + old_keys_[1] + ";");
    Pack(pc2, 2);
    const Round round = PlayRound(2);
    ASSERT_TRUE(round.finished);
    EXPECT_NE(round.outcome, TFrmMldrMain::roFault);
    ExpectLedger(4, {1, 2});
    ExpectOlderRowsHeld(4, true);
    // Every held row of this version played: none is listed held any more, and no delivery
    // carries a mark but on the rows the previous version carried.
    for (int n = 1; n <= 2; ++n) {
      const std::string delivered = Unpack(n, "up_r4_back_pc" + std::to_string(n) + ".fdb");
      for (const char* t : {"PARTNER", "PACIENT", "DOKLAD", "DENNI_ZAZNAM"})
        EXPECT_EQ(Q1(delivered, std::string("select count(*) as V from ") + t + " where ST is not null" +
                                    (t == std::string("PARTNER") ? " and ID_PARTNER <> " + old_keys_[0] : "")),
                  "0")
            << "PC" << n << " " << t;
    }
    EXPECT_TRUE(held_.empty());
  }
}

}  // namespace
}  // namespace pelvar::test
