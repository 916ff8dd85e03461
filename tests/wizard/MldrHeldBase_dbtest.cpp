// A row the wizard held plays, once it is released, only what its station changed: through
// the whole wizard in the in-process engine on the small practice of tools/practice, two
// stations whose media are made and read with the real peers (Python's zipfile, unzip,
// gbak), over four rounds that stage every case side by side:
// - a partner both main and a station renamed is held; while it waits main edits its
//   street and phone (before the round that holds it) and the other station its e-mail
//   (in that round): when main takes the station's code, main's street and the other
//   station's e-mail stay, the station's name arrives, and the phone both changed takes
//   the station's and is named in its log;
// - a held partner whose delivered-keys file keeps no row it was given (an older version
//   held it): main's street edited while it waited is named with main's value when it
//   plays, never replaced without a word;
// - a visit whose time both main and a station changed is held, and held again in the
//   rounds after, main's corrected time (four decimals) untouched, until the two agree;
// - a visit whose time main alone changed (another program's correction) while the
//   station edited its text: the text plays into main's row, main's time stays, nothing
//   is held.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rounds_fixture.h"

namespace pelvar::test {
namespace {

class MldrHeldBaseDb : public MldrRoundsDb {
 protected:
  static std::string SetRow(const std::string& table, const std::string& key_column, const std::string& key,
                            const std::string& assignments) {
    return "update " + table + " set " + assignments + " where " + key_column + " = " + key + ";\n";
  }
  static std::string SetPartnerRow(const std::string& key, const std::string& assignments) {
    return SetRow("PARTNER", "ID_PARTNER", key, assignments);
  }
  static std::string SetVisit(const std::string& key, const std::string& assignments) {
    return SetRow("DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", key, assignments);
  }
  static std::string Cell(const std::string& db, const std::string& table, const std::string& key_column,
                          const std::string& key, const std::string& column) {
    return Q1(db, "select coalesce(cast(" + column + " as varchar(100)), '<null>') as V from " + table + " where " +
                      key_column + " = " + key);
  }
  std::string StationLog(int n) const {
    return AnsiToUtf8(ReadFile(Work("ARCHIV/Import_" + std::to_string(n) + "_PC" + std::to_string(n) + ".txt")));
  }
  // The log's lines that begin with head and hold every text of with.
  static std::vector<std::string> Lines(const std::string& log, const std::string& head,
                                        const std::vector<std::string>& with = {}) {
    std::vector<std::string> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(head, 0) != 0) continue;
      bool all = true;
      for (const std::string& w : with) all = all && line.find(w) != std::string::npos;
      if (all) out.push_back(line);
    }
    return out;
  }
  // The delivered-keys file without the kept row of table under key: as a version that
  // kept none left it.
  void ForgetKeptRow(const std::string& table, const std::string& key) {
    const std::string path = dir_.File("Dodane_klice.txt");
    ASSERT_TRUE(fs::exists(path)) << path;
    const std::string text = ReadFile(path);
    std::string kept;
    std::istringstream lines(text);
    int dropped = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("=\t" + table + "\t" + key + "\t", 0) == 0) {
        ++dropped;
        continue;
      }
      kept += line + "\n";
    }
    ASSERT_EQ(dropped, 1) << text;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << kept;
  }
};

const char* const kMainJournalOn = "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\n";

TEST_F(MldrHeldBaseDb, AHeldRowPlaysOnlyWhatItsStationChangedAndAVisitIsToldByItsDeliveredTime) {
  PackPractice("st.fdb", 1);
  PackPractice("st.fdb", 2);
  ASSERT_TRUE(PlayRound(2).finished);
  const std::string st1 = Unpack(1, "base_r2_pc1.fdb"), st2 = Unpack(2, "base_r2_pc2.fdb");
  // Partners and visits both stations were given, each under a code no other row holds.
  const std::vector<std::string> P =
      Qn(st1, "select ID_PARTNER as V from PARTNER x where ID_PARTNER > 0 and PARTNER > '' and ST is null and (select "
              "count(*) from PARTNER y where y.PARTNER = x.PARTNER) = 1 order by ID_PARTNER rows 3");
  ASSERT_EQ(P.size(), 3u);
  const std::vector<std::string> V =
      Qn(st1, "select ID_DENNI_ZAZNAM as V from DENNI_ZAZNAM where ST is null and ID_DENNI_ZAZNAM > 0 and ID_PACIENT "
              "> 0 and CAS is not null order by ID_DENNI_ZAZNAM rows 2");
  ASSERT_EQ(V.size(), 2u);
  const auto partner = [this](const std::string& key, const std::string& column) {
    return Cell(Main(), "PARTNER", "ID_PARTNER", key, column);
  };
  const auto visit = [this](const std::string& key, const std::string& column) {
    return Cell(Main(), "DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", key, column);
  };
  const std::string held = "Přeskočeno        : PARTNER, ";
  {
    SCOPED_TRACE("round 2: the holds");
    // Main renames the three partners, edits P0's street and phone, corrects both visits'
    // times; PC1 renames P0 and P2 otherwise (held), edits their names and P0's phone, and
    // moves visit V0 (held: main moved it too); PC2 renames P1 otherwise (held), edits P2's
    // e-mail (plays into main's row under main's code) and V1's text.
    Exec(Main(), kMainJournalOn + SetPartnerRow(P[0], "PARTNER = 'HM-0', ULICE = 'M ulice 0', TELEFON = 'M tel 0'") +
                     SetPartnerRow(P[1], "PARTNER = 'HM-1'") + SetPartnerRow(P[2], "PARTNER = 'HM-2'") +
                     SetVisit(V[0], "CAS = '10:20:30.1234'") + SetVisit(V[1], "CAS = '11:12:13.1415'"));
    Exec(st1, SetPartnerRow(P[0], "PARTNER = 'HS-0', PARTNER_NAZEV = 'S1 jméno 0', TELEFON = 'S1 tel 0', ST = 'U'") +
                  SetPartnerRow(P[2], "PARTNER = 'HS-2', PARTNER_NAZEV = 'S1 jméno 2', ST = 'U'") +
                  SetVisit(V[0], "CAS = '09:08:07.0605', ST = 'U'"));
    Exec(st2, SetPartnerRow(P[1], "PARTNER = 'HS-1', PARTNER_NAZEV = 'S2 jméno 1', ST = 'U'") +
                  SetPartnerRow(P[2], "EMAIL = 'S2 mail 2', ST = 'U'") +
                  SetVisit(V[1], "DIAGNOZA_POPIS = 'S2 popis Žluťoučký', ST = 'U'"));
    Pack(st1, 1);
    Pack(st2, 2);
    const Round round = PlayRound(2);
    ASSERT_TRUE(round.finished);
    EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
    EXPECT_EQ(partner(P[2], "PARTNER || '|' || EMAIL"), "HM-2|S2 mail 2");
    EXPECT_EQ(visit(V[0], "CAS"), "10:20:30.1234");
    // Main alone moved V1: PC2's text plays into main's row under main's time.
    EXPECT_EQ(visit(V[1], "CAS || '|' || DIAGNOZA_POPIS"), "11:12:13.1415|S2 popis Žluťoučký");
    const std::string log2 = StationLog(2);
    EXPECT_EQ(log2.find("přirozený klíč"), std::string::npos) << log2;
    EXPECT_NE(StationLog(1).find("přirozený klíč (datum, čas)"), std::string::npos) << StationLog(1);
    EXPECT_NE(log2.find(held), std::string::npos) << log2;
  }
  // P1's row as PC2 was given it is not kept: as an older version left the file.
  ForgetKeptRow("PARTNER", P[1]);
  {
    SCOPED_TRACE("round 3: P0 and P2 released, P1 and V0 held again");
    // Main takes PC1's codes and edits P1's street while it waits; the stations hand in
    // what they were given.
    Exec(Main(), kMainJournalOn + SetPartnerRow(P[0], "PARTNER = 'HS-0'") + SetPartnerRow(P[2], "PARTNER = 'HS-2'") +
                     SetPartnerRow(P[1], "ULICE = 'M3 ulice 1'"));
    const Round round = PlayRound(2);
    ASSERT_TRUE(round.finished);
    EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
    // Main's street and the other station's e-mail stay; PC1's name and phone arrive.
    EXPECT_EQ(partner(P[0], "PARTNER || '|' || PARTNER_NAZEV || '|' || ULICE || '|' || TELEFON"),
              "HS-0|S1 jméno 0|M ulice 0|S1 tel 0");
    EXPECT_EQ(partner(P[2], "PARTNER || '|' || PARTNER_NAZEV || '|' || EMAIL"), "HS-2|S1 jméno 2|S2 mail 2");
    const std::string log1 = StationLog(1);
    // The phone both changed is named with main's value; nothing else of P0 or P2 is.
    EXPECT_EQ(Lines(log1, "Přepsáno          : PARTNER, klíč " + P[0] + ":", {"TELEFON='M tel 0'"}).size(), 1u)
        << log1;
    for (const std::string& line : Lines(log1, "Přepsáno          : PARTNER, klíč " + P[0] + ":"))
      EXPECT_EQ(line.find("ULICE"), std::string::npos) << line;
    EXPECT_TRUE(Lines(log1, "Přepsáno          : PARTNER, klíč " + P[2] + ":").empty()) << log1;
    // The held visit: main's corrected time stays, the row is held again and listed.
    EXPECT_EQ(visit(V[0], "CAS"), "10:20:30.1234");
    EXPECT_NE(log1.find("DENNI_ZAZNAM"), std::string::npos) << log1;
    EXPECT_EQ(Cell(Unpack(1, "base_r3_back1.fdb"), "DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", V[0], "CAS || '|' || ST"),
              "09:08:07.0605|U");
    // P1 still held.
    EXPECT_EQ(partner(P[1], "PARTNER || '|' || ULICE"), "HM-1|M3 ulice 1");
    EXPECT_NE(StationLog(2).find(held), std::string::npos) << StationLog(2);
  }
  {
    SCOPED_TRACE("round 4: P1 released without a kept row, V0 agreed");
    Exec(Main(), kMainJournalOn + SetPartnerRow(P[1], "PARTNER = 'HS-1'") + SetVisit(V[0], "CAS = '09:08:07.0605'"));
    const Round round = PlayRound(2);
    ASSERT_TRUE(round.finished);
    EXPECT_NE(round.outcome, TFrmMldrMain::roFault);
    // PC2's row plays; main's street, which it replaces, is named with main's value.
    EXPECT_EQ(partner(P[1], "PARTNER || '|' || PARTNER_NAZEV"), "HS-1|S2 jméno 1");
    const std::string log2 = StationLog(2);
    if (partner(P[1], "ULICE") != "M3 ulice 1") {
      EXPECT_EQ(Lines(log2, "Přepsáno          : PARTNER, klíč " + P[1] + ":", {"ULICE='M3 ulice 1'"}).size(), 1u)
          << log2;
    }
    EXPECT_EQ(visit(V[0], "CAS"), "09:08:07.0605");
    EXPECT_EQ(Cell(Unpack(1, "base_r4_back1.fdb"), "DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", V[0], "coalesce(ST, '-')"), "-");
    EXPECT_EQ(visit(V[1], "DIAGNOZA_POPIS"), "S2 popis Žluťoučký");
  }
}

}  // namespace
}  // namespace pelvar::test
