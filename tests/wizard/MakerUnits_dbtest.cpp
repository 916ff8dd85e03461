// What the program's start and end do for the library units it links, seen from outside:
// the client library loaded by the supplier's name (the real Firebird client), the texts,
// constant tables and glyphs there while the program runs and gone after, cursors left
// open on a real embedded database closed at the end last to first, the safe release
// freeing only a living object, and the application's end marks.
#include "wizard/MakerUnits.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "../dbclient/client_calls.h"
#include "../dbclient/transfer_calls.h"
#include "dbclient/ClientLibraryName.h"
#include "dbclient/IB_Session.h"
#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/oslayer.h"
#include "wizard/CurList.h"
#include "wizard/MakerGlyphs.h"
#include "wizard/MakerTexts.h"
#include "wizard/SafeRelease.h"
#include "wizard/ScreenUtils.h"
#include "wizard/ShellUtils.h"

namespace pelvar {
namespace {

TEST(MakerUnits, TheClientLayerLoadsGds32WhichIsTheRealClientLibrary) {
  UnloadClientLibrary();
  ClientLibraryNameHook = nullptr;
  {
    TMakerUnits units;
    EXPECT_TRUE(TMakerUnits::Initialized());
    ASSERT_EQ(ClientLibraryNameHook, &SupplyClientLibraryName);
    AnsiString name;
    ClientLibraryNameHook(name);
    EXPECT_EQ(name, "GDS32.dll");
    // The character tables are ready.
    EXPECT_EQ(AnsiUpperTable()[0xE8], 0xC8);

    EnsureClientAPI();
    ASSERT_TRUE(ClientLibraryHeld());
    ASSERT_NE(ClientCallTable.isc_attach_database, nullptr);
    // What was loaded is the system's client library.
    HMODULE real = LoadLibrary("libfbclient.so.2");
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(GetProcAddress(ClientLibraryHandle, "isc_attach_database"),
              GetProcAddress(real, "isc_attach_database"));
    FreeLibrary(real);

    // A nested start does nothing, and its end keeps the supplier in place.
    { TMakerUnits nested; }
    EXPECT_EQ(ClientLibraryNameHook, &SupplyClientLibraryName);
    EXPECT_TRUE(TMakerUnits::Initialized());
  }
  // The end gives the client layer back what it had before.
  EXPECT_FALSE(TMakerUnits::Initialized());
  EXPECT_EQ(ClientLibraryNameHook, nullptr);
  UnloadClientLibrary();
}

// The loaded texts: each is there, in Windows-1250, while the program runs, and empty
// after its end; a nested end releases nothing.
TEST(MakerUnits, TextsAreLoadedAtStartAndReleasedAtTheEnd) {
  struct Case {
    const AnsiString& (*text)();
    const char* expected;
  };
  const std::vector<Case> cases = {
      {[]() -> const AnsiString& { return UpdateStatusText(usModified); }, "Změněn"},
      {[]() -> const AnsiString& { return UpdateStatusText(usInserted); }, "Vložen"},
      {[]() -> const AnsiString& { return UpdateStatusText(usDeleted); }, "Zrušen"},
      {[]() -> const AnsiString& { return DataSetStateText(dsInactive); }, "Neaktivní"},
      {[]() -> const AnsiString& { return DataSetStateText(dsBrowse); }, "Čtení"},
      {[]() -> const AnsiString& { return DataSetStateText(dsEdit); }, "Editace"},
      {[]() -> const AnsiString& { return DataSetStateText(dsInsert); }, "Vkládání"},
      {[]() -> const AnsiString& { return DataSetStateText(dsSetKey); }, "Hledání"},
      {[]() -> const AnsiString& { return DataSetStateText(dsCalcFields); }, "Počítání"},
      {[]() -> const AnsiString& { return DataSetStateText(dsInternalCalc); }, "Počítání"},
      {[]() -> const AnsiString& { return DataSetStateText(dsFilter); }, "Filtrování"},
      {[]() -> const AnsiString& { return DataSetStateText(dsOldValue); }, "Aktualizace"},
      {[]() -> const AnsiString& { return DataSetStateText(dsBlockRead); }, "Čtení"},
      {[]() -> const AnsiString& { return DataSetStateText(dsOpening); }, "Otvírání"},
      {[]() -> const AnsiString& { return NavCaption(ncFirst); }, "&První"},
      {[]() -> const AnsiString& { return NavCaption(ncPrior); }, "Pře&dchozí"},
      {[]() -> const AnsiString& { return NavCaption(ncNext); }, "&Následující"},
      {[]() -> const AnsiString& { return NavCaption(ncLast); }, "Pos&lední"},
      {[]() -> const AnsiString& { return NavCaption(ncInsert); }, "Vlož&it"},
      {[]() -> const AnsiString& { return NavCaption(ncDelete); }, "&Zrušit"},
      {[]() -> const AnsiString& { return NavCaption(ncEdit); }, "&Editovat"},
      {[]() -> const AnsiString& { return NavCaption(ncPost); }, "Ul&ožit"},
      {[]() -> const AnsiString& { return NavCaption(ncCancel); }, "&Stornovat"},
      {[]() -> const AnsiString& { return NavHint(ncFirst); }, "Na první záznam"},
      {[]() -> const AnsiString& { return NavHint(ncLast); }, "Na poslední záznam"},
      {[]() -> const AnsiString& { return NavigatorText(NavCommandCount); }, "Na první záznam"},
      {[]() -> const AnsiString& { return NumberWord(nwUnits, 1); }, "jedna"},
      {[]() -> const AnsiString& { return NumberWord(nwUnits, 4); }, "čtyři"},
      {[]() -> const AnsiString& { return NumberWord(nwUnits, 9); }, "devět"},
      {[]() -> const AnsiString& { return NumberWord(nwTens, 1); }, "deset"},
      {[]() -> const AnsiString& { return NumberWord(nwTens, 9); }, "devadesát"},
      {[]() -> const AnsiString& { return NumberWord(nwTeens, 1); }, "jedenáct"},
      {[]() -> const AnsiString& { return NumberWord(nwTeens, 4); }, "čtrnáct"},
      {[]() -> const AnsiString& { return NumberWord(nwTeens, 9); }, "devatenáct"},
      {[]() -> const AnsiString& { return NumberWord(nwHundreds, 1); }, "sto"},
      {[]() -> const AnsiString& { return NumberWord(nwHundreds, 9); }, "devětset"},
  };
  {
    TMakerUnits units;
    for (const Case& c : cases) EXPECT_EQ(c.text(), CZ(c.expected)) << c.expected;
    // Seventeen state texts, twelve of them different.
    std::set<AnsiString> distinct;
    for (int s = dsInactive; s <= dsOpening; ++s) {
      const AnsiString& text = DataSetStateText(static_cast<TDataSetState>(s));
      EXPECT_FALSE(text.empty()) << s;
      distinct.insert(text);
    }
    for (int s = usUnmodified; s <= usDeleted; ++s) distinct.insert(UpdateStatusText(static_cast<TUpdateStatus>(s)));
    EXPECT_EQ(distinct.size(), 12u);
    // Sixty navigator texts, none empty, each caption with its hotkey.
    for (int32_t i = 0; i < NavTextCount; ++i) {
      EXPECT_FALSE(NavigatorText(i).empty()) << i;
      if (i < NavCommandCount) {
        EXPECT_NE(NavigatorText(i).find('&'), AnsiString::npos) << i;
      }
    }
    EXPECT_THROW(NavigatorText(NavTextCount), EListError);
    EXPECT_THROW(NumberWord(nwTens, 0), EListError);
    // Thirty-six number words, all different.
    std::set<AnsiString> words;
    for (int g = nwUnits; g <= nwHundreds; ++g)
      for (int d = 1; d <= 9; ++d) words.insert(NumberWord(static_cast<TNumberWordGroup>(g), d));
    EXPECT_EQ(words.size(), 36u);
    // The menu's 32 items: every command once with its own caption and hint, two
    // separators.
    const auto* menu = NavMenuItems();
    ASSERT_NE(menu, nullptr);
    std::set<int32_t> commands;
    int separators = 0;
    for (const TNavMenuItem& item : *menu) {
      if (item.Separator()) {
        ++separators;
        EXPECT_EQ(item.Caption, -1);
        continue;
      }
      commands.insert(item.Command);
      EXPECT_EQ(NavigatorText(item.Caption), NavCaption(static_cast<TNavCommand>(item.Command)));
      EXPECT_EQ(NavigatorText(item.Hint), NavHint(static_cast<TNavCommand>(item.Command)));
    }
    EXPECT_EQ(separators, 2);
    EXPECT_EQ(commands.size(), static_cast<size_t>(NavCommandCount));
    EXPECT_EQ((*menu)[0].Command, ncFirst);

    { TMakerUnits nested; }
    EXPECT_EQ(NavCaption(ncFirst), CZ("&První"));
  }
  for (const Case& c : cases) EXPECT_EQ(c.text(), "") << c.expected;
  EXPECT_EQ(NavMenuItems(), nullptr);
}

TEST(MakerUnits, FilterWordsFieldKindsDigitsAndPartnerKinds) {
  const std::vector<std::pair<TFilterOperator, const char*>> words = {
      {foNOTDEFINED, "NOTDEFINED"}, {foISBLANK, "ISBLANK"}, {foNOTBLANK, "NOTBLANK"},
      {foEQ, " = "}, {foNE, " <> "}, {foGT, " > "}, {foLT, " < "}, {foGE, " >= "},
      {foLE, " <= "}, {foNOT, "NOT"}, {foAND, "AND"}, {foOR, "OR"}, {foTUPLE2, "TUPLE2"},
      {foFIELD2, "FIELD2"}, {foCONST2, "CONST2"}, {foMINUS, "MINUS"}, {foADD, "ADD"},
      {foSUB, "SUB"}, {foMUL, "MUL"}, {foDIV, "DIV"}, {foMOD, "MOD"}, {foREM, "REM"},
      {foSUM, "SUM"}, {foCOUNT, "COUNT"}, {foMIN, "MIN"}, {foMAX, "MAX"}, {foAVG, "AVG"},
      {foCONT, "CONT"}, {foUDF2, "UDF2"}, {foCONTINUE2, "CONTINUE2"}, {foLIKE, "LIKE"},
      {foIN, "IN"}, {foLIST2, "LIST2"}, {foUPPER, "UPPER"}, {foLOWER, "LOWER"},
      {foFUNC2, "FUNC2"}, {foLISTELEM2, "LISTELEM2"}, {foASSIGN, "ASSIGN"}};
  ASSERT_EQ(words.size(), static_cast<size_t>(FilterOperatorCount));
  for (const auto& [op, word] : words) EXPECT_STREQ(FilterOperatorWord(op), word) << op;
  EXPECT_THROW(FilterOperatorWord(static_cast<TFilterOperator>(FilterOperatorCount)), EListError);
  EXPECT_STREQ(FieldKindName(fkData), "Data");
  EXPECT_STREQ(FieldKindName(fkCalculated), "Calculated");
  EXPECT_STREQ(FieldKindName(fkLookup), "Lookup");
  EXPECT_STREQ(FieldKindName(fkInternalCalc), "InternalCalc");
  EXPECT_STREQ(FieldKindName(fkAggregate), "Aggregate");
  EXPECT_STREQ(DigitText(false), "0");
  EXPECT_STREQ(DigitText(true), "1");
  EXPECT_STREQ(PartnerKindText(pkFirma), "Firma");
  EXPECT_STREQ(PartnerKindText(pkOsoba), "Osoba");
  EXPECT_STREQ(PartnerKindText(pkSkupina), "Skupina");
}

TEST(MakerUnits, GlyphsAreMadeFromTheirResourcesAndFreedAtTheEnd) {
  {
    TMakerUnits units;
    for (const char* name : GlyphNames) {
      const TPixelImage* glyph = Glyph(name);
      ASSERT_NE(glyph, nullptr) << name;
      EXPECT_GT(glyph->Width, 0) << name;
      EXPECT_GT(glyph->Height, 0) << name;
      int strokes = 0, clear = 0;
      for (uint32_t px : glyph->Pixels) (px == 0xFF000000u ? strokes : clear) += 1;
      EXPECT_GT(strokes, 0) << name;
      EXPECT_GT(clear, 0) << name;
      EXPECT_EQ(strokes + clear, glyph->Width * glyph->Height) << name;
    }
    // The arrows are each other upside down.
    const TPixelImage& down = *Glyph("DOWNARROWBUTTON");
    const TPixelImage& up = *Glyph("UPARROWBUTTON");
    ASSERT_EQ(down.Width, up.Width);
    ASSERT_EQ(down.Height, up.Height);
    for (int32_t y = 0; y < down.Height; ++y)
      for (int32_t x = 0; x < down.Width; ++x) EXPECT_EQ(down.At(x, y), up.At(x, down.Height - 1 - y));
    EXPECT_EQ(Glyph("tri_tecky"), nullptr);
  }
  for (const char* name : GlyphNames) EXPECT_EQ(Glyph(name), nullptr) << name;
  try {
    LoadGlyphResource("KALKULACKA");
    ADD_FAILURE() << "an unknown resource made a picture";
  } catch (const EResNotFound& e) {
    EXPECT_EQ(e.Message(), "Resource KALKULACKA not found");
  }
}

// Cursors still open on a real database when the program ends are closed through the
// client library, from the last added to the first.
TEST(MakerUnits, CursorsLeftInTheCursorListAreClosedAtTheEndLastToFirst) {
  auto fb = test::FbTestDb::Create(test::FbTestDb::Mode::Embedded);
  InstallClientLibraryNameProvider();
  TIB_SessionBase session(nullptr);
  isc_db_handle db = test::Attach(session, fb->ConnectString());
  ASSERT_NE(db, 0u);
  isc_tr_handle tr = test::StartTransaction(session, db);
  const auto open_cursors = [&] {
    // A transaction of its own for each look: the monitoring tables are a snapshot.
    isc_tr_handle look = test::StartTransaction(session, db);
    int32_t count = -1;
    {
      test::TestStatement st(session, db, look,
                             "select cast(count(*) as integer) from mon$statements"
                             " where mon$attachment_id = current_connection"
                             " and mon$sql_text starting with 'select rdb$relation_id'");
      st.Execute();
      if (st.Fetch()) count = st.Int(0);
    }
    test::Commit(session, look);
    return count;
  };

  static std::vector<isc_stmt_handle> dropped;
  static Tisc_dsql_free_statement real_free;
  dropped.clear();
  std::vector<isc_stmt_handle> opened;
  {
    TMakerUnits units;
    ASSERT_NE(CurList(), nullptr);
    EXPECT_EQ(CurList()->Count(), 0);
    real_free = ClientCallTable.isc_dsql_free_statement;
    ClientCallTable.isc_dsql_free_statement = [](ISC_STATUS* s, isc_stmt_handle* h, unsigned short option) {
      if (option == DSQL_drop) dropped.push_back(*h);
      return real_free(s, h, option);
    };
    for (int i = 0; i < 3; ++i) {
      auto* cursor = new isc_stmt_handle(0);
      CurList()->AddCursor(cursor);
      session.API_Call(&session, ClientCallTable.isc_dsql_allocate_statement, &db, cursor);
      const std::string sql = "select rdb$relation_id from rdb$relations";
      session.API_Call(&session, ClientCallTable.isc_dsql_prepare, &tr, cursor, static_cast<unsigned short>(0),
                       sql.c_str(), static_cast<unsigned short>(SQL_DIALECT_V6), static_cast<XSQLDA*>(nullptr));
      session.API_Call(&session, ClientCallTable.isc_dsql_execute, &tr, cursor,
                       static_cast<unsigned short>(SQL_DIALECT_V6), static_cast<const XSQLDA*>(nullptr));
      opened.push_back(*cursor);
    }
    // A slot whose statement was never allocated is only freed.
    CurList()->AddCursor(new isc_stmt_handle(0));
    EXPECT_EQ(open_cursors(), 3);
    dropped.clear();
  }
  ClientCallTable.isc_dsql_free_statement = real_free;
  EXPECT_EQ(CurList(), nullptr);
  EXPECT_EQ(dropped, std::vector<isc_stmt_handle>(opened.rbegin(), opened.rend()));
  EXPECT_EQ(open_cursors(), 0);
  test::Commit(session, tr);
  test::CleanUp(session, db, tr);
}

struct Tracked : TSafeObject {
  explicit Tracked(int* frees) : frees_(frees) {}
  ~Tracked() override { ++*frees_; }
  int* frees_;
};

TEST(MakerUnits, TheSafeReleaseFreesOnlyALivingObject) {
  // A living object is freed once, with the rest of the release in its order.
  {
    int frees = 0;
    std::vector<std::string> order;
    auto ref = std::make_shared<int>(7);
    std::weak_ptr<int> watched = ref;
    {
      TMakerUnits units;
      SafeGlobalObject() = new Tracked(&frees);
      SafeReleaseLock();
      ASSERT_TRUE(SafeReleaseLockCreated());
      SetSafeEndCallback([&] {
        order.push_back(SafeReleaseLockCreated() ? "callback, lock alive" : "callback");
        order.push_back(frees == 1 ? "object freed" : "object alive");
      });
      SafeInterfaceRefs() = {ref, ref, std::make_shared<int>(1)};
      ref.reset();
      EXPECT_FALSE(watched.expired());
    }
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(SafeGlobalObject().load(), nullptr);
    EXPECT_FALSE(SafeReleaseLockCreated());
    EXPECT_EQ(order, (std::vector<std::string>{"callback", "object freed"}));
    EXPECT_TRUE(watched.expired());
    for (const auto& r : SafeInterfaceRefs()) EXPECT_EQ(r, nullptr);
    // The callback runs once.
    { TMakerUnits again; }
    EXPECT_EQ(order.size(), 2u);
  }
  // An object freed already, and an address that is no object, are left alone (under
  // the address sanitizer a second free would end the test).
  {
    int frees = 0;
    auto* gone = new Tracked(&frees);
    delete gone;
    EXPECT_FALSE(IsValidObject(gone));
    {
      TMakerUnits units;
      SafeGlobalObject() = gone;
    }
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(SafeGlobalObject().load(), nullptr);

    Tracked on_stack(&frees);
    alignas(Tracked) unsigned char not_an_object[sizeof(Tracked)] = {};
    {
      TMakerUnits units;
      SafeGlobalObject() = reinterpret_cast<TSafeObject*>(not_an_object);
    }
    EXPECT_EQ(frees, 1);
    EXPECT_TRUE(IsValidObject(&on_stack));
  }
}

// A component the application owns lives until the program's end; then the application
// is marked as being destroyed, its hints are off, and the client-library unit's list
// is gone. A new run starts with hints on again.
TEST(MakerUnits, TheEndFreesWhatTheApplicationOwnsAndMarksItDestroyed) {
  struct Owned : TComponent {
    explicit Owned(TComponent* owner, bool* freed) : TComponent(owner), freed_(freed) {}
    ~Owned() override { *freed_ = true; }
    bool* freed_;
  };
  bool freed = false;
  {
    TMakerUnits units;
    ASSERT_NE(ClientUnitObjects(), nullptr);
    EXPECT_EQ(ClientUnitObjects()->Count(), 0);
    EXPECT_TRUE(Application()->ShowHint());
    EXPECT_FALSE(Application()->ComponentState().Contains(csDestroying));
    new Owned(Application(), &freed);
    EXPECT_EQ(ScreenUtils()->PixelsPerInch(), 96);
    EXPECT_TRUE(ScreenUtilsAssigned());
    EXPECT_FALSE(freed);
  }
  EXPECT_TRUE(freed);
  EXPECT_EQ(Application()->ComponentCount(), 0);
  EXPECT_FALSE(Application()->ShowHint());
  EXPECT_TRUE(Application()->ComponentState().Contains(csDestroying));
  EXPECT_EQ(ClientUnitObjects(), nullptr);
  EXPECT_FALSE(ScreenUtilsAssigned());
  {
    TMakerUnits units;
    EXPECT_TRUE(Application()->ShowHint());
    EXPECT_FALSE(Application()->ComponentState().Contains(csDestroying));
  }
}

}  // namespace
}  // namespace pelvar
