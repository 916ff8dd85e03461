// Editing through a forward-only dataset against real Firebird 3 (embedded): inserts with a
// generator key and defaults, edits, deletes, the required-column check, the rights, the
// error events with retry and abort, and the order of the editing events.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_call_count.h"
#include "engine_db_fixture.h"
#include "dbengine/IB_Components_bdataset.h"
#include "dbengine/IB_Components_dataset.h"
#include "dbengine/IB_Components_updatesql.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace {

class DatasetEditDb : public EngineDbTest {
 protected:
  void SetUp() override {
    MakeTestDatabase(
        "create table PRACTICE (ID integer not null primary key, NAME varchar(40) not null,\n"
        "  PRICE numeric(9,2), NOTE varchar(10) default 'dflt' not null);\n"
        "create generator GEN_PRACTICE;\n"
        "set generator GEN_PRACTICE to 100;\n"
        "commit;\n"
        "insert into PRACTICE values (1, 'Žluťoučký kůň', 12.50, 'a');\n"
        "insert into PRACTICE values (2, 'Běla', 3.00, 'b');\n"
        "commit;\n");
    ds_ = new TIB_Cursor(&form_);
    ds_->SetIB_Connection(conn_);
    ds_->SetIB_Transaction(tr_);
    ds_->SQL()->SetText("select ID, NAME, PRICE, NOTE from PRACTICE for update");
    ds_->SetRequestLive(true);
    Track(ds_->BeforeEdit, "BeforeEdit");
    Track(ds_->AfterEdit, "AfterEdit");
    Track(ds_->BeforeInsert, "BeforeInsert");
    Track(ds_->AfterInsert, "AfterInsert");
    Track(ds_->BeforeDelete, "BeforeDelete");
    Track(ds_->AfterDelete, "AfterDelete");
    Track(ds_->BeforePost, "BeforePost");
    Track(ds_->AfterPost, "AfterPost");
    Track(ds_->BeforeCancel, "BeforeCancel");
    Track(ds_->AfterCancel, "AfterCancel");
    Track(ds_->OnNewRecord, "OnNewRecord");
  }

  void Track(TIB_DatasetEvent& Event, const std::string& Name) {
    Event = [this, Name](TIB_Dataset*) { events_.push_back(Name); };
  }

  // The value as a fresh statement in the same transaction reads it now.
  std::string Read(const std::string& sql) {
    TIB_DSQL probe(nullptr);
    probe.SetIB_Connection(conn_);
    probe.SetIB_Transaction(tr_);
    probe.SQL()->SetText(CZ(sql));
    probe.Execute();
    std::string v = probe.Active() ? std::string(AnsiToUtf8(probe.Fields()->GetColumn(0)->GetAsString()))
                                   : std::string("<none>");
    probe.SetIB_Transaction(nullptr);
    return v;
  }

  static std::string ErrorOf(const std::function<void()>& Action) {
    try {
      Action();
    } catch (const EIB_DatasetError& e) {
      return AnsiToUtf8(e.Message());
    }
    return "<no error>";
  }

  TIB_Column* F(const char* name) { return ds_->FieldByName(name); }

  // Runs a statement in a second attachment that does not wait for locks and commits it;
  // false when the server refused it.
  bool Other(const std::string& sql) {
    if (other_ == nullptr) {
      other_ = NewConnection(fb_->ConnectString());
      other_->Open();
    }
    TIB_Transaction tr(nullptr);
    tr.SetIB_Connection(other_);
    tr.SetLockWait(false);
    TIB_DSQL st(nullptr);
    st.SetIB_Connection(other_);
    st.SetIB_Transaction(&tr);
    st.SQL()->SetText(CZ(sql));
    bool done = true;
    try {
      st.Execute();
      tr.Commit();
    } catch (const EIB_ISCError&) {
      done = false;
      tr.Rollback();
    }
    st.SetIB_Transaction(nullptr);
    return done;
  }

  TIB_Cursor* ds_ = nullptr;
  TIB_Connection* other_ = nullptr;
  std::vector<std::string> events_;
};

TEST_F(DatasetEditDb, InsertTakesTheKeyFromTheGeneratorAndDefaults) {
  TIB_StringList links;
  links.SetText("  ID=GEN_PRACTICE  \r\n");
  ds_->SetGeneratorLinks(&links);
  TIB_StringList defaults;
  defaults.SetText("PRACTICE.PRICE=9,50");
  ds_->SetDefaultValues(&defaults);
  ds_->Open();
  ds_->Insert();
  EXPECT_EQ(ds_->State(), dstInsert);
  EXPECT_EQ(F("ID")->GetAsInteger(), 101);
  EXPECT_EQ(AnsiToUtf8(F("PRICE")->GetAsString()), "9,5");
  EXPECT_FALSE(ds_->GetModified());
  F("NAME")->SetAsString(CZ("Nový pacient"));
  F("NOTE")->SetAsString("n");
  ds_->Post();
  EXPECT_EQ((std::vector<std::string>{"BeforeInsert", "OnNewRecord", "AfterInsert", "BeforePost", "AfterPost"}),
            events_);
  EXPECT_NE(ds_->GetState(), dstInsert);
  EXPECT_EQ(Read("select NAME || '/' || PRICE || '/' || NOTE from PRACTICE where ID = 101"),
            "Nový pacient/9.50/n");
  EXPECT_EQ(ds_->WorkFlags() & 1, 1);

  // A key already given is left alone.
  ds_->Insert();
  EXPECT_EQ(F("ID")->GetAsInteger(), 102);
  ds_->Cancel();
  EXPECT_EQ(Read("select count(*) from PRACTICE where ID = 102"), "0");
}

TEST_F(DatasetEditDb, EditPostsTheChangedRow) {
  ds_->Open();
  ASSERT_EQ(F("ID")->GetAsInteger(), 1);
  ds_->Edit();
  EXPECT_EQ(ds_->State(), dstEdit);
  F("NAME")->SetAsString(CZ("Opravený kůň"));
  ds_->Post();
  EXPECT_EQ(ds_->State(), dstBrowse);
  EXPECT_EQ(Read("select NAME from PRACTICE where ID = 1"), "Opravený kůň");
  EXPECT_EQ((std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}), events_);

  // Cancel restores the old values and runs its own pair of events.
  events_.clear();
  ds_->Edit();
  F("NAME")->SetAsString("x");
  ds_->Cancel();
  EXPECT_EQ(AnsiToUtf8(F("NAME")->GetAsString()), "Opravený kůň");
  EXPECT_EQ((std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}), events_);
  EXPECT_EQ(Read("select NAME from PRACTICE where ID = 1"), "Opravený kůň");
}

TEST_F(DatasetEditDb, AssigningAColumnInBrowseStartsAnEdit) {
  ds_->Open();
  F("PRICE")->SetAsString("4");
  EXPECT_EQ(ds_->State(), dstEdit);
  ds_->Post();
  EXPECT_EQ(Read("select cast(PRICE as varchar(20)) from PRACTICE where ID = 1"), "4.00");
  EXPECT_EQ((std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}), events_);

  // A read-only dataset refuses the change before anything is written.
  ds_->SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { F("PRICE")->SetAsString("5"); }), "Dataset je jen pro čtení");
  EXPECT_EQ(ds_->State(), dstBrowse);
}

TEST_F(DatasetEditDb, EditWithoutARowInsertsAndAnUnchangedEditIsCancelled) {
  ds_->SQL()->SetText("select ID, NAME, PRICE, NOTE from PRACTICE where ID < 0 for update");
  ds_->Open();
  ds_->Edit();
  EXPECT_EQ(ds_->State(), dstInsert);
  ds_->Cancel();

  // Through CheckBrowseMode an untouched edit cancels rather than updating.
  ds_->SQL()->SetText("select ID, NAME, PRICE, NOTE from PRACTICE for update");
  ds_->Open();
  events_.clear();
  ds_->Edit();
  ds_->CheckBrowseMode();
  EXPECT_EQ(ds_->State(), dstBrowse);
  EXPECT_EQ((std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}), events_);
}

TEST_F(DatasetEditDb, DeleteWaitsForPostWithoutAutoPost) {
  ds_->Open();
  ds_->SetAutoPostDelete(false);
  ds_->Delete();
  EXPECT_EQ(ds_->State(), dstDelete);
  EXPECT_EQ(Read("select count(*) from PRACTICE where ID = 1"), "1");
  ds_->Post();
  EXPECT_EQ(Read("select count(*) from PRACTICE where ID = 1"), "0");
  EXPECT_EQ((std::vector<std::string>{"BeforeDelete", "AfterDelete", "BeforePost", "AfterPost"}), events_);

  // With the automatic post the row goes at once; AfterDelete follows the post.
  events_.clear();
  ds_->SetAutoPostDelete(true);
  ds_->Next();
  ASSERT_EQ(F("ID")->GetAsInteger(), 2);
  ds_->Delete();
  EXPECT_EQ(Read("select count(*) from PRACTICE"), "0");
  EXPECT_EQ((std::vector<std::string>{"BeforeDelete", "BeforePost", "AfterPost", "AfterDelete"}), events_);
}

TEST_F(DatasetEditDb, RequiredColumnsAreCheckedBeforeTheInsert) {
  ds_->Open();
  ds_->Insert();
  F("ID")->SetAsInteger(50);
  EXPECT_EQ(ErrorOf([&] { ds_->Post(); }), "NAME je povinná položka");
  EXPECT_EQ(ds_->State(), dstInsert);
  F("NAME")->SetAsString("Max");
  // NOTE has a server default, but the kept INSERT would write its null over it.
  EXPECT_EQ(ErrorOf([&] { ds_->Post(); }), "NOTE je povinná položka");
  F("NOTE")->SetAsString("m");
  ds_->Post();
  EXPECT_EQ(Read("select NAME || '/' || NOTE from PRACTICE where ID = 50"), "Max/m");
}

TEST_F(DatasetEditDb, RightsAndStateChecksRaiseTheirMessages) {
  ds_->Open();
  EXPECT_EQ(ErrorOf([&] { ds_->Post(); }), "Nemohu uložit současný záznam");
  EXPECT_EQ(ErrorOf([&] { ds_->Cancel(); }), "Nemohu stornovat současný záznam");
  ds_->SetPreventEditing(true);
  EXPECT_EQ(ErrorOf([&] { ds_->Edit(); }), "Nemohu opravit současný řádek");
  ds_->SetPreventInserting(true);
  EXPECT_EQ(ErrorOf([&] { ds_->Insert(); }), "Nemohu vložit nový řádek");
  ds_->SetPreventDeleting(true);
  EXPECT_EQ(ErrorOf([&] { ds_->Delete(); }), "Nemohu smazat současný řádek");
  ds_->SetPreventEditing(false);
  // RequestLive changes only while the dataset is closed.
  EXPECT_EQ(ErrorOf([&] { ds_->SetRequestLive(false); }),
            "Nemohu změnit hodnotu RequestLive během aktivního stavu");
  ds_->Close();
  ds_->SetRequestLive(false);
  ds_->Open();
  EXPECT_EQ(ErrorOf([&] { ds_->Edit(); }), "Nemohu opravit současný řádek");
  // A veto of the event wins.
  ds_->Close();
  ds_->SetRequestLive(true);
  ds_->Open();
  std::vector<TIB_DatasetCanModify> asked;
  ds_->OnGetCanModify = [&](TIB_Dataset*, TIB_DatasetCanModify Kind, bool& Can) {
    asked.push_back(Kind);
    Can = false;
  };
  EXPECT_EQ(ErrorOf([&] { ds_->Edit(); }), "Nemohu opravit současný řádek");
  EXPECT_EQ(asked, std::vector<TIB_DatasetCanModify>{cmEdit});
  EXPECT_EQ(ds_->State(), dstBrowse);
}

TEST_F(DatasetEditDb, PostErrorHandlerRetriesOrAbortsSilently) {
  ds_->Open();
  ds_->Insert();
  F("ID")->SetAsInteger(1);  // taken
  F("NAME")->SetAsString("Dup");
  F("NOTE")->SetAsString("d");
  int calls = 0;
  ds_->OnPostError = [&](TIB_Dataset*, EIB_Error&, TIB_DataAction& Action) {
    ++calls;
    F("ID")->SetAsInteger(77);
    Action = dacRetry;
  };
  ds_->Post();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Read("select NAME from PRACTICE where ID = 77"), "Dup");

  ds_->Open();
  ds_->Insert();
  F("ID")->SetAsInteger(2);
  F("NAME")->SetAsString("Dup2");
  F("NOTE")->SetAsString("d");
  ds_->OnPostError = [&](TIB_Dataset*, EIB_Error&, TIB_DataAction& Action) { Action = dacAbort; };
  EXPECT_THROW(ds_->Post(), EAbort);
  EXPECT_EQ(ds_->State(), dstInsert);
  ds_->OnPostError = nullptr;
  EXPECT_THROW(ds_->Post(), EIB_Error);
  ds_->Cancel();
  EXPECT_EQ(Read("select count(*) from PRACTICE where NAME = 'Dup2'"), "0");
}

TEST_F(DatasetEditDb, PostRetainingInsertUpdatesThenCancelDeletes) {
  // The forward-only cursor closes for an insert, so the row is addressed by its key.
  TIB_StringList edit, del;
  edit.SetText("update PRACTICE set NAME = :NAME where ID = :OLD_ID");
  del.SetText("delete from PRACTICE where ID = :OLD_ID");
  ds_->SetEditSQL(&edit);
  ds_->SetDeleteSQL(&del);
  ds_->Open();
  ds_->Insert();
  F("ID")->SetAsInteger(60);
  F("NAME")->SetAsString("R1");
  F("NOTE")->SetAsString("r");
  ds_->PostRetaining();
  EXPECT_EQ(ds_->State(), dstInsert);
  EXPECT_TRUE(ds_->PostedRetaining());
  EXPECT_EQ(Read("select NAME from PRACTICE where ID = 60"), "R1");
  F("NAME")->SetAsString("R2");
  ds_->PostRetaining();
  EXPECT_EQ(Read("select NAME from PRACTICE where ID = 60"), "R2");
  ds_->Cancel();
  EXPECT_EQ(Read("select count(*) from PRACTICE where ID = 60"), "0");
}

TEST_F(DatasetEditDb, PessimisticLockingRefusesALockWaitTransaction) {
  tr_->SetLockWait(true);
  ds_->PessimisticLocking = true;
  ds_->Open();
  EXPECT_EQ(ErrorOf([&] { ds_->Edit(); }), "Nemohu použít pesimistické zamykání s hodnotou LockWait");
  EXPECT_EQ(ds_->State(), dstBrowse);
}

TEST_F(DatasetEditDb, ColumnsTheDatasetCannotWriteAreReadOnly) {
  // The custom UPDATE writes only NAME: PRICE must not look changed while the server
  // keeps its old value.
  TIB_StringList edit;
  edit.SetText("update PRACTICE set NAME = :NAME where ID = :OLD_ID");
  ds_->SetEditSQL(&edit);
  ds_->Open();
  EXPECT_FALSE(F("NAME")->GetReadOnly());
  EXPECT_TRUE(F("PRICE")->GetReadOnly());
  EXPECT_TRUE(F("ID")->GetReadOnly());
  EXPECT_EQ(ErrorOf([&] { F("PRICE")->SetAsString("77"); }), "PRACTICE.PRICE je jen na čtení");
  EXPECT_EQ(ds_->State(), dstBrowse);
  ds_->Edit();
  EXPECT_EQ(ErrorOf([&] { F("PRICE")->SetAsString("77"); }), "PRACTICE.PRICE je jen na čtení");
  EXPECT_EQ(AnsiToUtf8(F("PRICE")->GetAsString()), "12,5");
  F("NAME")->SetAsString(CZ("Jen jméno"));
  ds_->Post();
  EXPECT_EQ(Read("select NAME || '/' || PRICE from PRACTICE where ID = 1"), "Jen jméno/12.50");

  // A row waiting for its delete takes no values.
  ds_->SetAutoPostDelete(false);
  ds_->Delete();
  ASSERT_EQ(ds_->State(), dstDelete);
  EXPECT_TRUE(F("NAME")->GetReadOnly());
  EXPECT_EQ(ErrorOf([&] { F("NAME")->SetAsString("z"); }), "PRACTICE.NAME je jen na čtení");
  ds_->Cancel();
  EXPECT_EQ(AnsiToUtf8(F("NAME")->GetAsString()), "Jen jméno");

  // A custom INSERT decides in the same way for a new row.
  TIB_StringList insert;
  insert.SetText("insert into PRACTICE (ID, NAME, NOTE) values (:ID, :NAME, :NOTE)");
  ds_->SetInsertSQL(&insert);
  ds_->Insert();
  EXPECT_FALSE(F("ID")->GetReadOnly());
  EXPECT_EQ(ErrorOf([&] { F("PRICE")->SetAsString("1"); }), "PRACTICE.PRICE je jen na čtení");
  ds_->Cancel();
}

TEST_F(DatasetEditDb, ColumnsOutsideForUpdateOfAreReadOnly) {
  ds_->SQL()->SetText("select ID, NAME, PRICE, NOTE from PRACTICE for update of NAME");
  ds_->Open();
  EXPECT_FALSE(F("NAME")->GetReadOnly());
  EXPECT_TRUE(F("PRICE")->GetReadOnly());
  EXPECT_EQ(ErrorOf([&] { F("PRICE")->SetAsString("77"); }), "PRACTICE.PRICE je jen na čtení");
  F("NAME")->SetAsString(CZ("Jmenovaný"));
  ds_->Post();
  EXPECT_EQ(Read("select NAME || '/' || PRICE from PRACTICE where ID = 1"), "Jmenovaný/12.50");
}

TEST_F(DatasetEditDb, ForUpdateOfListFollowsEveryChangeOfTheText) {
  // One dataset, its text changed between the answers: the columns outside FOR UPDATE OF
  // are read-only by the text as it stands now, however the lines were changed.
  struct Case {
    const char* change;
    std::function<void()> apply;
    bool name, price, note;  // writable
  };
  const Case cases[] = {
      {"set text", [&] { ds_->SQL()->SetText("select ID, NAME, PRICE, NOTE from PRACTICE for update of NAME"); },
       true, false, false},
      {"line replaced", [&] { ds_->SQL()->Put(0, "select ID, NAME, PRICE, NOTE from PRACTICE for update of PRICE"); },
       false, true, false},
      {"line added", [&] { ds_->SQL()->Add(", NOTE"); }, false, true, true},
      {"line deleted", [&] { ds_->SQL()->Delete(1); }, false, true, false},
      {"clause gone", [&] { ds_->SQL()->SetText("select ID, NAME, PRICE, NOTE from PRACTICE"); },
       true, true, true},
      {"clause back", [&] { ds_->SQL()->SetText("select ID, NAME, PRICE, NOTE from PRACTICE for update of NOTE"); },
       false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    ds_->Close();
    c.apply();
    ds_->Open();
    ds_->Edit();
    EXPECT_EQ(!F("NAME")->GetReadOnly(), c.name);
    EXPECT_EQ(!F("PRICE")->GetReadOnly(), c.price);
    EXPECT_EQ(!F("NOTE")->GetReadOnly(), c.note);
    ds_->Cancel();
  }
}

TEST_F(DatasetEditDb, PessimisticEditThenCancelReleasesTheRowLock) {
  ds_->PessimisticLocking = true;
  ds_->Open();
  ds_->Edit();
  EXPECT_EQ(tr_->RowLockCount(), 1);
  EXPECT_FALSE(Other("update PRACTICE set NAME = 'jinde' where ID = 1"));
  ds_->Cancel();
  EXPECT_EQ(tr_->RowLockCount(), 0);
  EXPECT_TRUE(Other("update PRACTICE set NAME = 'jinde' where ID = 1"));
  // The cursor goes on.
  ds_->Next();
  EXPECT_EQ(F("ID")->GetAsInteger(), 2);

  // With other work pending in the transaction the lock stays until the transaction
  // ends: releasing it must not throw that work away.
  TIB_DSQL work(nullptr);
  work.SetIB_Connection(conn_);
  work.SetIB_Transaction(tr_);
  work.SQL()->SetText(CZ("update PRACTICE set NAME = 'Rozpracováno' where ID = 1"));
  work.Execute();
  work.SetIB_Transaction(nullptr);
  ds_->Edit();
  ds_->Cancel();
  EXPECT_EQ(Read("select NAME from PRACTICE where ID = 1"), "Rozpracováno");
  EXPECT_FALSE(Other("update PRACTICE set NAME = 'jinde' where ID = 2"));
  tr_->Commit();
  EXPECT_TRUE(Other("update PRACTICE set NAME = 'jinde' where ID = 2"));
}

TEST_F(DatasetEditDb, ConnectionDefaultsAndGeneratorLinksApplyToNewRows) {
  TIB_StringList defaults, links;
  defaults.SetText("PRACTICE.PRICE=9,50\r\nPRACTICE.NOTE=c");
  links.SetText("PRACTICE.ID=GEN_PRACTICE");
  conn_->SetDefaultValues(&defaults);
  conn_->SetGeneratorLinks(&links);
  // The dataset's own entry wins over the connection's.
  TIB_StringList own;
  own.SetText("PRACTICE.NOTE=d");
  ds_->SetDefaultValues(&own);
  ds_->Open();
  ds_->Insert();
  EXPECT_EQ(F("ID")->GetAsInteger(), 101);
  EXPECT_EQ(AnsiToUtf8(F("PRICE")->GetAsString()), "9,5");
  EXPECT_EQ(AnsiToUtf8(F("NOTE")->GetAsString()), "d");
  F("NAME")->SetAsString(CZ("Nový"));
  ds_->Post();
  EXPECT_EQ(Read("select NAME || '/' || PRICE || '/' || NOTE from PRACTICE where ID = 101"),
            "Nový/9.50/d");

  // With domain entries on, a connection default may name the column's domain.
  defaults.SetText("D_PRICE=4,25");
  conn_->SetDefaultValues(&defaults);
  conn_->SetFieldEntryTypes(TIB_ConnectionFieldEntryTypeSet{fetDomainName});
  TIB_StringList attributes;
  attributes.SetText("PRACTICE.PRICE=DOMAIN=D_PRICE");
  ds_->SetColumnAttributes(&attributes);
  ds_->Unprepare();  // the attributes take effect at the next prepare
  ds_->Open();
  ds_->Insert();
  EXPECT_EQ(F("ID")->GetAsInteger(), 102);
  EXPECT_EQ(AnsiToUtf8(F("PRICE")->GetDomainName()), "D_PRICE");
  EXPECT_EQ(AnsiToUtf8(F("PRICE")->GetAsString()), "4,25");
  ds_->Cancel();
}

// Counts the client library's cursor naming calls while it lives.
using CursorNamings = ClientCallCount<&TIB_ClientCallTable::isc_dsql_set_cursor_name>;

// A cursor opened again names itself once: the server keeps the name over a close, and an
// edit at the cursor of the reopened dataset still changes its row.
TEST_F(DatasetEditDb, AReopenedCursorKeepsItsNameForEditsAtTheCursor) {
  ds_->SQL()->SetText(CZ("select ID, NAME, PRICE, NOTE from PRACTICE where ID = :ID for update"));
  const auto rename = [&](int id, const std::string& name) {
    ds_->ParamByName("ID")->SetAsInteger(id);
    ds_->Open();
    ASSERT_EQ(F("ID")->GetAsInteger(), id);
    ds_->Edit();
    F("NAME")->SetAsString(CZ(name));
    ds_->Post();
    ds_->Close();
  };
  rename(1, "první");
  {
    CursorNamings namings;
    rename(2, "druhá");
    rename(1, "třetí");
    EXPECT_EQ(namings.Calls(), 0);
  }
  EXPECT_EQ(Read("select NAME from PRACTICE where ID = 1"), "třetí");
  EXPECT_EQ(Read("select NAME from PRACTICE where ID = 2"), "druhá");

  // Prepared anew, the statement is named anew.
  ds_->Unprepare();
  CursorNamings namings;
  rename(2, "čtvrtá");
  EXPECT_EQ(namings.Calls(), 1);
  EXPECT_EQ(Read("select NAME from PRACTICE where ID = 2"), "čtvrtá");
}

// A buffered dataset whose rows are addressed by their key values: the key columns must
// all be of the key relation, which a select names by its alias as well as by the table's
// own name.
TEST_F(DatasetEditDb, SearchedEditsNeedTheKeyOfTheKeyRelationByNameOrAlias) {
  ASSERT_TRUE(Other("create table VISIT (VID integer not null primary key, PID integer)"));
  ASSERT_TRUE(Other("insert into VISIT values (7, 1)"));
  struct Case {
    const char* sql;
    const char* key_link;
    const char* key_relation;
    bool editable;
  };
  const Case cases[] = {
      {"select ID, NAME from PRACTICE where ID = 1", "ID", "", true},
      {"select P.ID, P.NAME from PRACTICE P where P.ID = 1", "P.ID", "", true},
      {"select p.ID, p.NAME from PRACTICE p where p.ID = 1", "ID", "", true},
      {"select P.ID, P.NAME, V.VID from PRACTICE P join VISIT V on V.PID = P.ID", "P.ID", "P", true},
      {"select P.ID, P.NAME, V.VID from PRACTICE P join VISIT V on V.PID = P.ID", "V.VID", "P", false},
  };
  int renamed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto* d = new TIB_BDataset(&form_);
    d->SetIB_Connection(conn_);
    d->SetIB_Transaction(tr_);
    d->SQL()->SetText(c.sql);
    d->SetRequestLive(true);
    d->KeyLinks()->Add(c.key_link);
    d->SetKeyRelation(c.key_relation);
    d->SetSearchedEdits(true);
    d->SetSearchedDeletes(true);
    d->Open();
    ASSERT_EQ(d->FieldByName("ID")->GetAsInteger(), 1);
    EXPECT_EQ(d->GetCanEdit(), c.editable);
    EXPECT_EQ(d->GetCanDelete(), c.editable);
    if (c.editable) {
      const std::string name = "jméno " + std::to_string(++renamed);
      d->Edit();
      d->FieldByName("NAME")->SetAsString(CZ(name));
      d->Post();
      EXPECT_EQ(Read("select NAME from PRACTICE where ID = 1"), name);
      d->Delete();
      EXPECT_EQ(Read("select count(*) from PRACTICE where ID = 1"), "0");
      tr_->Rollback();
    }
    delete d;
  }
}

}  // namespace
}  // namespace pelvar::test
