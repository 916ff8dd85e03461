#include "dbengine/IB_Components_updatesql.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "dbclient/IB_Header.h"
#include "dbclient/IB_Utils.h"
#include "dbengine/IB_Parse.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

const char* const kCRLF = "\r\n";

// A statement the dataset keeps for its own changes (update, insert, delete, lock). Every
// parameter is loaded from the row before each execute, so it keeps no values over a new
// text: a value of the text before (another table's column of the same name, longer)
// would otherwise be put back into the new parameter and stop the prepare.
class TIB_KeptDMLStatement : public TIB_Statement {
 public:
  using TIB_Statement::TIB_Statement;
  void SaveParamValues() override {}
  void RestoreParamValues() override {}
};

// A key column's descriptor names the db-key "DB_KEY"; the server knows it as RDB$DB_KEY.
AnsiString KeyColumnName(TIB_Column* Column) {
  AnsiString c = Column->GetFieldName();
  if (c == "DB_KEY" || c == "\"DB_KEY\"") c = "RDB$DB_KEY";
  return c;
}

// True when a blob or array parameter can carry Source's id: the value is on the server
// already (the post writes changed values first) and is of the same kind. Sending the id
// keeps the value the row holds valid; a copy of its content would replace it on the server.
bool SendsBlobId(TIB_Column* P, TIB_Column* Source) {
  if (P->IsBlob != Source->IsBlob || P->IsArray != Source->IsArray) return false;
  ISC_QUAD id{};
  std::memcpy(&id, Source->DataPtr(), sizeof id);
  if (IsNullBlobId(id)) return false;
  if (Source->IsBlob) return P->PSQLVAR()->sqlsubtype == Source->PSQLVAR()->sqlsubtype;
  const ISC_ARRAY_DESC* a = P->GetArrayDesc();
  const ISC_ARRAY_DESC* b = Source->GetArrayDesc();
  return a != nullptr && b != nullptr && a->array_desc_dtype == b->array_desc_dtype &&
         a->array_desc_scale == b->array_desc_scale && a->array_desc_length == b->array_desc_length &&
         a->array_desc_dimensions == b->array_desc_dimensions;
}

// Copies Source's current or old value into the parameter P.
// Whether A and B are one base column (a column selected twice, under its name and an
// alias): of the same relation under the same alias, with the same field name.
bool SameBaseColumn(const TIB_Column* A, const TIB_Column* B) {
  if (A == B) return true;
  if (!A->HasRelName() || !B->HasRelName()) return false;
  const AnsiString field = A->GetFieldName();
  if (field.empty() || !B->FieldNameIs(field)) return false;
  return B->RelNameIs(A->GetRelName()) && B->RelAliasIs(A->GetRelAlias());
}

// Whether Column is one base column with a column of List (Source of each entry).
template <class List, class Get>
bool NamesBaseColumnOf(const List& Items, Get Source, const TIB_Column* Column) {
  for (const auto& item : Items)
    if (SameBaseColumn(Source(item), Column)) return true;
  return false;
}

// A column selected twice holds, once posted, the value the user set through either of
// the two: the one left unset takes the bytes of the one set (same type and length), so
// that the row shows what was written and a later write of the whole row (a kept UPDATE
// after an edit of another column) does not bring the old value back. Blobs and arrays
// (their bytes are an id of the value sent) are left as they are.
void AlignSelectedTwice(TIB_Row* Fields) {
  for (int32_t i = 0; i < Fields->ColumnCount(); ++i) {
    TIB_Column* c = Fields->GetColumn(i);
    if (!c->GetIsModified() || c->IsBlob || c->IsArray || c->DataPtr() == nullptr) continue;
    for (int32_t j = 0; j < Fields->ColumnCount(); ++j) {
      TIB_Column* t = Fields->GetColumn(j);
      if (t == c || t->GetIsModified() || t->IsBlob || t->IsArray || t->DataPtr() == nullptr) continue;
      if (t->GetSQLType() != c->GetSQLType() || t->GetSQLLen() != c->GetSQLLen() || t->GetSQLScale() != c->GetSQLScale() ||
          !SameBaseColumn(c, t))
        continue;
      std::memcpy(t->DataPtr(), c->DataPtr(), static_cast<size_t>(c->GetBufferDataSize()));
      if (t->NullIndPtr() != nullptr && c->NullIndPtr() != nullptr) std::memcpy(t->NullIndPtr(), c->NullIndPtr(), 2);
    }
  }
}

void CopyValue(TIB_Column* P, TIB_Column* Source, bool Old) {
  if (Old) {
    const AnsiString bytes = Source->GetOldColData();
    if (bytes.empty()) {
      P->SetIsNull(true);
    } else if (P->GetSQLType() == Source->GetSQLType() && P->GetSQLLen() == Source->GetSQLLen()) {
      P->SetColData(bytes);
    } else {
      P->SetAsString(Source->GetOldAsString());
    }
    return;
  }
  if (Source->GetIsNull()) {
    P->SetIsNull(true);
  } else if ((P->GetSQLType() & ~1) == (Source->GetSQLType() & ~1) &&
             P->GetSQLLen() == Source->GetSQLLen() && P->GetSQLScale() == Source->GetSQLScale() &&
             ((!Source->IsBlob && !Source->IsArray) || SendsBlobId(P, Source))) {
    P->SetColData(Source->GetColData());
  } else {
    P->Assign(Source);
  }
}

}  // namespace

TIB_UpdateSQL::TIB_UpdateSQL(TComponent* Owner, TIB_UpdateSQLTarget* Dataset)
    : TComponent(Owner), dataset_(Dataset) {
  for (auto* list : {&edit_sql_, &insert_sql_, &delete_sql_, &lock_sql_}) {
    list->reset(new TIB_StringList());
    (*list)->OnChange = [this](TObject* Sender) { SQLChanged(Sender); };
  }
}

TIB_UpdateSQL::~TIB_UpdateSQL() {
  for (auto* list : {&edit_sql_, &insert_sql_, &delete_sql_, &lock_sql_}) (*list)->OnChange = nullptr;
}

void TIB_UpdateSQL::Unprepare(Kept& K) {
  if (K.Statement != nullptr) K.Statement->Unprepare();
  K.Bindings.clear();
  K.Text.clear();
  K.Stale = false;
  // A shape holds only with the text it was made with.
  K.Shape.Text.clear();
}

void TIB_UpdateSQL::SetSearchedEdits(bool Value) {
  if (searched_edits_ == Value) return;
  searched_edits_ = Value;
  Unprepare(edit_);
  Unprepare(lock_);
}

void TIB_UpdateSQL::SetSearchedDeletes(bool Value) {
  if (searched_deletes_ == Value) return;
  searched_deletes_ = Value;
  Unprepare(delete_);
}

void TIB_UpdateSQL::UnprepareStatements() {
  for (Kept* k : {&edit_, &lock_, &insert_, &delete_}) Unprepare(*k);
  insert_texts_.clear();
}

void TIB_UpdateSQL::MarkStatementsStale() {
  for (Kept* k : {&edit_, &lock_, &insert_, &delete_})
    if (k->Statement != nullptr && k->Statement->Prepared()) k->Stale = true;
}

void TIB_UpdateSQL::FreeStatementHandles() {
  insert_texts_.clear();
  for (Kept* k : {&edit_, &lock_, &insert_, &delete_}) {
    if (k->Statement != nullptr) k->Statement->SysFreeHandle(true);
    k->Bindings.clear();
  }
}

void TIB_UpdateSQL::SysUnprepareHandle() {
  for (Kept* k : {&edit_, &lock_, &insert_, &delete_})
    if (k->Statement != nullptr) k->Statement->SysUnprepareHandle();
}

void TIB_UpdateSQL::SQLChanged(TObject* List) {
  if (List == edit_sql_.get()) Unprepare(edit_);
  else if (List == insert_sql_.get()) Unprepare(insert_);
  else if (List == delete_sql_.get()) Unprepare(delete_);
  else if (List == lock_sql_.get()) Unprepare(lock_);
}

bool TIB_UpdateSQL::EnsureStatement(Kept& K) {
  if (K.Statement == nullptr) {
    K.Statement = new TIB_KeptDMLStatement(this);
    // Errors of the kept statements reach the dataset's own error handling.
    K.Statement->SetOnError([this](TObject* Sender, int32_t ERRCODE, TStringList* ErrorMessage,
                                   TStringList* ErrorCodes, int32_t SQLCODE, TStringList* SQLMessage,
                                   TStringList* SQL, bool& RaiseException) {
      if (!RaiseException || dataset_ == nullptr) return;
      DS()->HandleError(dynamic_cast<TComponent*>(Sender), ERRCODE, ErrorMessage, ErrorCodes,
                        SQLCODE, SQLMessage, SQL, RaiseException);
    });
  }
  TIB_Statement* ds = DS();
  if (K.Stale) {
    K.Stale = false;
    if (K.Statement->Prepared() && ds->Prepared() && K.Statement->IB_Connection() == ds->IB_Connection() &&
        K.Statement->IB_Transaction() == ds->IB_Transaction() && K.Statement->ParamChar() == ds->ParamChar()) {
      // Made again by the caller; PrepareGenerated and PrepareCustomDML keep the
      // preparation of an unchanged text.
      K.Bindings.clear();
      return true;
    }
    Unprepare(K);
  }
  if (ds->Prepared() && !K.Statement->Prepared()) {
    K.Statement->SetIB_Connection(ds->IB_Connection());
    K.Statement->SetIB_Transaction(ds->IB_Transaction());
    K.Statement->SetParamChar(ds->ParamChar());
    K.Bindings.clear();
    return true;
  }
  return false;
}

void TIB_UpdateSQL::CheckKeyRelation() {
  TIB_Statement* ds = DS();
  const AnsiString& key = ds->KeyRelation();
  if (key.empty()) return;
  TIB_Row* fields = ds->Fields();
  for (int32_t i = 0; i < fields->GetRelationCount(); ++i) {
    const AnsiString name = fields->GetRelationName(i);
    if (name == key || AnsiCompareText(name, key) == 0) return;
  }
  throw EIB_DatasetError(this, CZ("Chybná KeyRelation hodnota"));
}

AnsiString TIB_UpdateSQL::KeyRelationK() { return DS()->GetEffectiveKeyRelation(); }

AnsiString TIB_UpdateSQL::InsertTableName() {
  const AnsiString k = KeyRelationK();
  const AnsiString t = DS()->GetRelationByAlias(k);
  return t.empty() ? k : t;
}

AnsiString TIB_UpdateSQL::RelationR() {
  const AnsiString k = KeyRelationK();
  const AnsiString t = DS()->GetRelationByAlias(k);
  return t.empty() ? k : t + " " + k;
}

bool TIB_UpdateSQL::OfKeyRelation(TIB_Column* Column, const AnsiString& K) const {
  return Column->RelAliasIs(K);
}

void TIB_UpdateSQL::PrepareCustomDML(Kept& K, const AnsiString& Text) {
  TIB_Statement* st = K.Statement;
  TIB_Statement* ds = DS();
  if (!st->Prepared() || K.Text != Text) {
    st->SetAllowDomainLookups(true);
    st->SQL()->SetText(Text);
    st->Prepare();
    K.Text = Text;
  }
  K.Bindings.clear();
  try {
    TIB_Row* keys = dataset_->UpdateKeyRow();
    for (int32_t i = 0; i < st->ParamCount(); ++i) {
      TIB_Column* p = st->Params()->GetColumn(i);
      const AnsiString name = p->GetAliasName();
      // OLD.<column> reaches the row as the column <column> of the relation OLD: the
      // value before the edit, never the field's new one.
      if (AnsiSameText(p->GetRelName(), "OLD")) {
        if (TIB_Column* f = ds->FindField(name)) {
          K.Bindings.push_back({i, f, true});
          continue;
        }
        throw EIB_DatasetError(this, Format(CZ("Chybný uživatelský DML odkaz na sloupec: %s"),
                                            {p->GetQualifiedAliasName()}));
      }
      if (TIB_Column* f = ds->FindField(name)) {
        K.Bindings.push_back({i, f, false});
        continue;
      }
      const AnsiString up = AnsiUpperCase(name);
      AnsiString rest;
      bool old = false;
      if (up.size() > 5 && up[0] == '"' && (up.compare(1, 4, "OLD_") == 0 || up.compare(1, 4, "OLD.") == 0)) {
        rest = "\"" + name.substr(5);
        old = true;
      } else if (up.size() > 4 && (up.compare(0, 4, "OLD_") == 0 || up.compare(0, 4, "OLD.") == 0)) {
        rest = name.substr(4);
        old = true;
      }
      if (old) {
        if (TIB_Column* f = ds->FindField(rest)) {
          K.Bindings.push_back({i, f, true});
          continue;
        }
      } else if (keys != nullptr) {
        TIB_Column* kc = nullptr;
        if (keys->FindColumn(name, kc) && kc != nullptr) {
          K.Bindings.push_back({i, kc, !dataset_->KeyRowManaged()});
          continue;
        }
      }
      throw EIB_DatasetError(this, Format(CZ("Chybný uživatelský DML odkaz na sloupec: %s"),
                                          {p->GetQualifiedAliasName()}));
    }
  } catch (...) {
    Unprepare(K);
    throw;
  }
}

AnsiString TIB_UpdateSQL::KeyConditions(bool ForDelete, bool& Custom) {
  const char p = DS()->ParamChar();
  const AnsiString key = KeyRelationK();
  Custom = dataset_->CachedUpdatesMode();
  return KeyConditionsOf(ForDelete, Custom, p, key, Custom ? nullptr : dataset_->UpdateKeyRow());
}

AnsiString TIB_UpdateSQL::KeyConditionsOf(bool ForDelete, bool Custom, char P, const AnsiString& Key,
                                          TIB_Row* Keys) {
  AnsiString text;
  // Each condition is "<relation>.<column> = <p>OLD.<field>", the relation left out where
  // Bare; the conditions are joined by AND lines.
  auto add = [&](const AnsiString& Relation, const AnsiString& Column, const AnsiString& Field, bool Bare) {
    if (!text.empty()) text.append(kCRLF).append("  AND ");
    if (!Bare) text.append(Relation).append(1, '.');
    text.append(Column).append(" = ").append(1, P).append("OLD.").append(Field);
  };
  if (Custom) {
    TIB_Row* fields = DS()->Fields();
    for (int32_t i = 0; i < fields->ColumnCount(); ++i) {
      TIB_Column* c = fields->GetColumn(i);
      if (c->IsArray || c->IsBlob || c->GetComputed() || !OfKeyRelation(c, Key)) continue;
      const AnsiString field = c->GetFieldName();
      add(c->GetRelAlias(), field, field, false);
    }
  } else if (Keys != nullptr) {
    for (int32_t i = 0; i < Keys->ColumnCount(); ++i) {
      TIB_Column* c = Keys->GetColumn(i);
      const AnsiString a = c->GetRelAlias();
      add(a, KeyColumnName(c), c->GetFieldName(), ForDelete && a.empty());
    }
  }
  // Without any key the statement would address every row (or be invalid): refuse.
  if (text.empty()) throw EIB_DatasetError(this, CZ("Chybná KeyRelation hodnota"));
  return text;
}

bool TIB_UpdateSQL::ShapeHolds(const Kept& K, const AnsiString& Key, const AnsiString& Relation, char P,
                               char KeyP, const std::vector<Binding>& Set, TIB_Row* Keys) {
  const GeneratedShape& s = K.Shape;
  if (s.Text.empty() || K.Statement == nullptr || !K.Statement->Prepared() || K.Text != s.Text) return false;
  if (s.ParamChar != P || s.KeyParamChar != KeyP || s.Relation != Relation) return false;
  if (s.Set.size() != Set.size() || Keys == nullptr ||
      s.Keys.size() != static_cast<size_t>(Keys->ColumnCount()))
    return false;
  auto same = [](const NamedColumn& n, TIB_Column* c) {
    return n.Column == c && c->RelAliasIs(n.Alias) && c->FieldNameIs(n.Field);
  };
  // A column of Set is of the key relation Key: its alias is Key (OfKeyRelation), so a
  // kept alias equal to Key holds without asking the column again.
  for (size_t i = 0; i < Set.size(); ++i) {
    const NamedColumn& n = s.Set[i];
    TIB_Column* c = Set[i].Source;
    if (n.Column != c || !c->FieldNameIs(n.Field) || (n.Alias != Key && !c->RelAliasIs(n.Alias))) return false;
  }
  for (size_t i = 0; i < s.Keys.size(); ++i)
    if (!same(s.Keys[i], Keys->GetColumn(static_cast<int32_t>(i)))) return false;
  return true;
}

void TIB_UpdateSQL::KeepShape(Kept& K, const AnsiString& Relation, char P, char KeyP,
                              std::vector<NamedColumn>&& Set, TIB_Row* Keys) {
  GeneratedShape& s = K.Shape;
  s.Text.clear();
  s.Keys.clear();
  if (K.Statement == nullptr || !K.Statement->Prepared() || Keys == nullptr) return;
  s.Relation = Relation;
  s.ParamChar = P;
  s.KeyParamChar = KeyP;
  s.Set = std::move(Set);
  for (int32_t i = 0; i < Keys->ColumnCount(); ++i) {
    TIB_Column* c = Keys->GetColumn(i);
    s.Keys.push_back({c, c->GetRelAlias(), c->GetFieldName()});
  }
  s.Text = K.Text;
}

void TIB_UpdateSQL::BindKeyParams(Kept& K) {
  TIB_Row* keys = dataset_->UpdateKeyRow();
  const int32_t n = keys ? keys->ColumnCount() : 0;
  const int32_t first = K.Statement->ParamCount() - n;
  for (int32_t j = 0; j < n && first >= 0; ++j)
    K.Bindings.push_back({first + j, keys->GetColumn(j), !dataset_->KeyRowManaged()});
}

void TIB_UpdateSQL::PrepareGenerated(Kept& K, const AnsiString& Text) {
  TIB_Statement* st = K.Statement;
  if (st->Prepared() && K.Text == Text) return;
  st->SetAllowDomainLookups(false);
  st->SQL()->SetText(Text);
  st->Prepare();
  K.Text = Text;
}

void TIB_UpdateSQL::FinishKeyed(Kept& K, const AnsiString& Text, bool Custom) {
  // In cached-updates mode the OLD. parameters are bound by name like custom DML.
  if (Custom) {
    PrepareCustomDML(K, Text);
    return;
  }
  PrepareGenerated(K, Text);
  try {
    BindKeyParams(K);
  } catch (...) {
    Unprepare(K);
    throw;
  }
}

void TIB_UpdateSQL::FollowCursorName(Kept& K, bool Positioned) {
  if (!Positioned || K.Stale || K.Statement == nullptr || !K.Statement->Prepared()) return;
  const AnsiString tail = "CURRENT OF " + dataset_->UpdateCursorName();
  if (K.Text.size() < tail.size() || K.Text.compare(K.Text.size() - tail.size(), tail.size(), tail) != 0) {
    K.Stale = true;
  }
}

TIB_Statement* TIB_UpdateSQL::GetEditStatement() {
  FollowCursorName(edit_, !searched_edits_ && edit_sql_->Count() == 0);
  if (!EnsureStatement(edit_)) return edit_.Statement;
  if (edit_sql_->Count() > 0) {
    PrepareCustomDML(edit_, edit_sql_->Text());
    return edit_.Statement;
  }
  CheckKeyRelation();
  const AnsiString key = KeyRelationK();
  const char p = DS()->ParamChar();
  const AnsiString relation = RelationR();
  // The columns the UPDATE sets, by the verdicts of the moment.
  std::vector<Binding> set;
  TIB_Row* fields = DS()->Fields();
  set.reserve(static_cast<size_t>(fields->ColumnCount()));
  for (int32_t i = 0; i < fields->ColumnCount(); ++i) {
    TIB_Column* c = fields->GetColumn(i);
    if (c->GetReadOnly() || c->GetComputed() || !OfKeyRelation(c, key)) continue;
    // A column selected twice is set once (the server refuses it named twice); the value
    // is the edited one of the two (LoadParams).
    if (NamesBaseColumnOf(set, [](const Binding& b) { return b.Source; }, c)) continue;
    set.push_back({static_cast<int32_t>(set.size()), c, false});
  }
  if (set.empty())
    throw EIB_DatasetError(this, Format(CZ("Nemohu inicializovat defaultní %s"), {AnsiString("EditDSQL")}));
  // What the key conditions are made of (read once, as making them reads it).
  char kp = 0;
  AnsiString kkey;
  bool custom = false;
  TIB_Row* keys = nullptr;
  if (searched_edits_) {
    kp = DS()->ParamChar();
    kkey = KeyRelationK();
    custom = dataset_->CachedUpdatesMode();
    if (!custom) keys = dataset_->UpdateKeyRow();
    // Made again after a reopen of the dataset from the same pieces: the text it is
    // prepared with stands, only the bindings are made again.
    if (!custom && ShapeHolds(edit_, key, relation, p, kp, set, keys)) {
      edit_.Bindings = std::move(set);
      try {
        BindKeyParams(edit_);
      } catch (...) {
        Unprepare(edit_);
        throw;
      }
      return edit_.Statement;
    }
  }
  edit_.Shape.Text.clear();
  AnsiString text;
  text.reserve(256);
  text.append("UPDATE ").append(relation).append(kCRLF);
  // The names as the text gives them, kept with the shape of a searched UPDATE.
  std::vector<NamedColumn> named;
  named.reserve(set.size());
  for (const Binding& b : set) {
    text.append(b.Param == 0 ? "  SET " : "\r\n    , ");
    NamedColumn n{b.Source, b.Source->GetRelAlias(), b.Source->GetFieldName()};
    text.append(n.Alias).append(1, '.').append(n.Field).append(" = ").append(1, p).append(n.Field);
    named.push_back(std::move(n));
  }
  text.append(kCRLF).append("WHERE ");
  if (searched_edits_) {
    text += KeyConditionsOf(false, custom, kp, kkey, keys);
    if (custom) {
      FinishKeyed(edit_, text, true);
      return edit_.Statement;
    }
    edit_.Bindings = set;
    FinishKeyed(edit_, text, false);
    KeepShape(edit_, relation, p, kp, std::move(named), keys);
  } else {
    text += "CURRENT OF " + dataset_->UpdateCursorName();
    PrepareGenerated(edit_, text);
    edit_.Bindings = set;
  }
  return edit_.Statement;
}

TIB_Statement* TIB_UpdateSQL::GetLockStatement() {
  FollowCursorName(lock_, !searched_edits_ && lock_sql_->Count() == 0);
  if (!EnsureStatement(lock_)) return lock_.Statement;
  if (lock_sql_->Count() > 0) {
    PrepareCustomDML(lock_, lock_sql_->Text());
    return lock_.Statement;
  }
  CheckKeyRelation();
  const AnsiString key = KeyRelationK();
  TIB_Row* fields = DS()->Fields();
  TIB_Column* first = nullptr;
  for (int32_t i = 0; i < fields->ColumnCount() && first == nullptr; ++i) {
    TIB_Column* c = fields->GetColumn(i);
    if (!c->GetReadOnly() && !c->GetComputed() && OfKeyRelation(c, key)) first = c;
  }
  if (first == nullptr)
    throw EIB_DatasetError(this, Format(CZ("Nemohu inicializovat defaultní %s"), {AnsiString("LockSQL")}));
  const AnsiString item = first->GetRelAlias() + "." + first->GetFieldName();
  AnsiString text = "UPDATE " + RelationR() + " SET " + item + " = " + item + kCRLF + "WHERE ";
  if (searched_edits_) {
    bool custom = false;
    text += KeyConditions(false, custom);
    FinishKeyed(lock_, text, custom);
  } else {
    text += "CURRENT OF " + dataset_->UpdateCursorName();
    PrepareGenerated(lock_, text);
  }
  return lock_.Statement;
}

TIB_Statement* TIB_UpdateSQL::GetDeleteStatement() {
  FollowCursorName(delete_, !searched_deletes_ && delete_sql_->Count() == 0);
  if (!EnsureStatement(delete_)) return delete_.Statement;
  if (delete_sql_->Count() > 0) {
    PrepareCustomDML(delete_, delete_sql_->Text());
    return delete_.Statement;
  }
  CheckKeyRelation();
  AnsiString text = "DELETE FROM " + RelationR() + " " + kCRLF + "WHERE ";
  if (searched_deletes_) {
    bool custom = false;
    text += KeyConditions(true, custom);
    FinishKeyed(delete_, text, custom);
  } else {
    text += "CURRENT OF " + dataset_->UpdateCursorName();
    PrepareGenerated(delete_, text);
  }
  return delete_.Statement;
}

TIB_Statement* TIB_UpdateSQL::GetInsertStatement() {
  if (!EnsureStatement(insert_)) return insert_.Statement;
  if (insert_sql_->Count() > 0) {
    PrepareCustomDML(insert_, insert_sql_->Text());
    return insert_.Statement;
  }
  CheckKeyRelation();
  const AnsiString key = KeyRelationK();
  const char p = DS()->ParamChar();
  AnsiString cols, vals;
  std::vector<TIB_Column*> used;
  TIB_Row* fields = DS()->Fields();
  for (int32_t i = 0; i < fields->ColumnCount(); ++i) {
    TIB_Column* c = fields->GetColumn(i);
    if (c->GetReadOnly() || c->GetComputed() || !OfKeyRelation(c, key)) continue;
    if (NamesBaseColumnOf(used, [](TIB_Column* u) { return u; }, c)) continue;
    const AnsiString sep = AnsiString(kCRLF) + (used.empty() ? "( " : ", ");
    cols += sep + c->GetFieldName();
    vals += sep + p + c->GetAliasName();
    used.push_back(c);
  }
  if (used.empty()) {
    insert_.Statement->SQL()->Clear();
    return insert_.Statement;
  }
  const AnsiString text = "INSERT INTO " + InsertTableName() + cols + " )" + kCRLF + "VALUES " +
                          vals + " )";
  PrepareGenerated(insert_, text);
  try {
    TIB_Statement* st = insert_.Statement;
    if (st->ParamCount() == static_cast<int32_t>(used.size())) {
      for (size_t k = 0; k < used.size(); ++k)
        insert_.Bindings.push_back({static_cast<int32_t>(k), used[k], false});
    } else {
      for (int32_t k = 0; k < st->ParamCount(); ++k)
        insert_.Bindings.push_back(
            {k, DS()->FieldByName(st->Params()->GetColumn(k)->GetAliasName()), false});
    }
  } catch (...) {
    Unprepare(insert_);
    throw;
  }
  return insert_.Statement;
}

bool TIB_UpdateSQL::Writes(const Kept& K, const TIB_Column* Column) {
  if (K.Statement == nullptr || !K.Statement->Prepared()) return false;
  for (const Binding& b : K.Bindings)
    if (b.Source == Column && !b.Old) return true;
  return false;
}

bool TIB_UpdateSQL::EditWritesColumn(const TIB_Column* Column) {
  GetEditStatement();
  return Writes(edit_, Column);
}

bool TIB_UpdateSQL::InsertWritesColumn(const TIB_Column* Column) {
  GetInsertStatement();
  return Writes(insert_, Column);
}

void TIB_UpdateSQL::LoadParams(Kept& K) {
  TIB_Row* params = K.Statement->Params();
  for (const Binding& b : K.Bindings) CopyValue(params->GetColumn(b.Param), b.Source, b.Old);
  // A column selected twice is written from the one of the two the user edited: an edit
  // of the alias is an edit of the column. The few edited columns are looked at, not
  // every pair.
  TIB_Row* fields = DS()->Fields();
  for (int32_t i = 0; i < fields->ColumnCount(); ++i) {
    TIB_Column* c = fields->GetColumn(i);
    if (!c->GetIsModified()) continue;
    bool bound = false;
    for (const Binding& b : K.Bindings) bound = bound || b.Source == c;
    if (bound) continue;
    for (const Binding& b : K.Bindings) {
      if (b.Old || b.Source->Row() != fields || b.Source->GetIsModified() || !SameBaseColumn(b.Source, c)) continue;
      CopyValue(params->GetColumn(b.Param), c, false);
    }
  }
}

void TIB_UpdateSQL::RunKept(Kept& K, int32_t& RowsAffected, int32_t& StmtType) {
  TIB_Statement* st = K.Statement;
  st->CheckTransaction(true);
  LoadParams(K);
  // Blob values go to the server first; the parameters then carry their new ids.
  TIB_Row* params = st->Params();
  params->PostBlobs();
  try {
    if (st->FieldCount() > 0) st->API_Execute2();
    else st->API_Execute();
  } catch (...) {
    params->AfterPostBlobs(false);
    throw;
  }
  params->AfterPostBlobs(true);
  RowsAffected = st->GetRowsAffected();
  StmtType = st->GetStatementType();
}

TIB_RowsAffected TIB_UpdateSQL::RunImmediate(const AnsiString& Text,
                                             const std::vector<ImmediateVar>& Vars, bool Keep,
                                             const std::vector<TIB_Column*>* Returned) {
  const int16_t n = static_cast<int16_t>(Vars.size());
  // Small descriptor areas live on the stack (one is built for every posted row).
  constexpr int16_t kLocalVars = 32;
  // Only the header is cleared: every entry below is filled whole from its column.
  // Sized as XSQLDA_LENGTH(kLocalVars), written out so that it stays a constant.
  constexpr size_t kLocalBytes = sizeof(XSQLDA) + (kLocalVars - 1) * sizeof(XSQLVAR) + XSQLDA_SPARE;
  alignas(XSQLDA) char local[kLocalBytes];
  std::vector<char> area;
  if (n > kLocalVars) area.assign(static_cast<size_t>(XSQLDA_LENGTH(n)), 0);
  auto* da = reinterpret_cast<XSQLDA*>(n > kLocalVars ? area.data() : local);
  std::memset(da, 0, offsetof(XSQLDA, sqlvar));
  da->version = SQLDA_VERSION1;
  da->sqln = n;
  da->sqld = n;
  for (int16_t i = 0; i < n; ++i) {
    TIB_Column* c = Vars[static_cast<size_t>(i)].Column;
    XSQLVAR& v = da->sqlvar[i];
    v = *c->PSQLVAR();
    const bool old = Vars[static_cast<size_t>(i)].Old;
    v.sqldata = old ? c->OldDataPtr() : c->DataPtr();
    char* ind = old ? c->OldNullIndPtr() : c->NullIndPtr();
    v.sqlind = reinterpret_cast<ISC_SHORT*>(ind);
    if (ind != nullptr) v.sqltype = static_cast<ISC_SHORT>(v.sqltype | 1);
  }
  // The server writes returned values straight into the columns' buffers.
  std::vector<char> out_area;
  XSQLDA* out = nullptr;
  if (Returned != nullptr && !Returned->empty()) {
    const auto m = static_cast<int16_t>(Returned->size());
    out_area.assign(static_cast<size_t>(XSQLDA_LENGTH(m)), 0);
    out = reinterpret_cast<XSQLDA*>(out_area.data());
    out->version = SQLDA_VERSION1;
    out->sqln = m;
    out->sqld = m;
    for (int16_t i = 0; i < m; ++i) {
      TIB_Column* c = (*Returned)[static_cast<size_t>(i)];
      XSQLVAR& v = out->sqlvar[i];
      v = *c->PSQLVAR();
      v.sqldata = c->DataPtr();
      v.sqlind = reinterpret_cast<ISC_SHORT*>(c->NullIndPtr());
      v.sqltype = static_cast<ISC_SHORT>(v.sqltype | 1);
    }
    Keep = false;
  }
  last_immediate_sql_ = Text;
  TIB_Statement* ds = DS();
  ds->CheckTransaction(true);
  // Changed blobs of the field row are written first so that the row carries their ids.
  TIB_Row* fields = ds->Fields();
  bool blobs = false;
  for (const ImmediateVar& v : Vars) blobs = blobs || (!v.Old && v.Column->IsBlob && v.Column->Row() == fields);
  if (blobs) fields->PostBlobs();
  TIB_RowsAffected counts;
  try {
    if (Keep) {
      ds->ExecuteKeptImmediate(Text, n > 0 ? da : nullptr);
    } else {
      ds->ExecuteImmediate(Text, n > 0 ? da : nullptr, out, counts);
    }
  } catch (...) {
    if (blobs) fields->AfterPostBlobs(false);
    throw;
  }
  if (blobs) fields->AfterPostBlobs(true);
  return counts;
}

void TIB_UpdateSQL::ChangeMade(TIB_UpdateKind Kind) {
  dataset_->SetPostSucceeded();
  try {
    if ((dataset_->DMLCacheFlags() & Kind) != 0) dataset_->AnnounceDMLCacheItem(Kind);
  } catch (...) {
    if (TIB_Transaction* tr = DS()->IB_Transaction()) tr->Activate();
    throw;
  }
  if (TIB_Transaction* tr = DS()->IB_Transaction()) tr->Activate();
}

void TIB_UpdateSQL::ReturnOutputValues(TIB_Statement* Statement) {
  TIB_Row* out = Statement->Fields();
  out->PadBuffers(true);
  out->SetRowLoaded(true, false, false);
  bool keyChanged = false;
  TIB_Row* keys = dataset_->UpdateKeyRow();
  for (int32_t i = 0; i < out->ColumnCount(); ++i) {
    TIB_Column* o = out->GetColumn(i);
    const AnsiString name = o->GetAliasName();
    if (TIB_Column* f = DS()->FindField(name)) f->SetColData(o->GetColData());
    TIB_Column* kc = nullptr;
    if (keys != nullptr && keys->FindColumn(name, kc) && kc != nullptr) {
      kc->SetColData(o->GetColData());
      keyChanged = true;
    }
  }
  if (keyChanged) dataset_->SysUpdateBufferRow(false);
}

AnsiString TIB_UpdateSQL::ImmediateKeyConditions(std::vector<ImmediateVar>& Vars) {
  const AnsiString key = KeyRelationK();
  AnsiString text;
  auto add = [&](const AnsiString& cond) {
    if (!text.empty()) text += AnsiString(kCRLF) + "  AND ";
    text += cond;
  };
  if (dataset_->CachedUpdatesMode()) {
    TIB_Row* fields = DS()->Fields();
    for (int32_t i = 0; i < fields->ColumnCount(); ++i) {
      TIB_Column* c = fields->GetColumn(i);
      if (c->IsBlob || c->IsArray || !OfKeyRelation(c, key)) continue;
      if (c->GetOldIsNull()) {
        add(c->GetRelAlias() + "." + c->GetFieldName() + " IS NULL");
      } else {
        add(c->GetRelAlias() + "." + c->GetFieldName() + " = ?");
        Vars.push_back({c, true});
      }
    }
  } else if (TIB_Row* keys = dataset_->UpdateKeyRow()) {
    for (int32_t i = 0; i < keys->ColumnCount(); ++i) {
      TIB_Column* c = keys->GetColumn(i);
      const AnsiString a = c->GetRelAlias();
      add((a.empty() ? AnsiString() : a + ".") + KeyColumnName(c) + " = ?");
      Vars.push_back({c, !dataset_->KeyRowManaged()});
    }
  }
  // Without any key the statement would change every row of the relation: refuse.
  if (text.empty()) throw EIB_DatasetError(this, CZ("Chybná KeyRelation hodnota"));
  return text;
}

void TIB_UpdateSQL::ExecuteEdit() {
  AlignSelectedTwice(DS()->Fields());
  if (edit_sql_->Count() > 0 || (prepared_edits_ && !dataset_->CachedUpdatesMode())) {
    Kept& k = edit_;
    GetEditStatement();
    int32_t rows = 0, type = 0;
    RunKept(k, rows, type);
    if (rows == 0 && type == isc_info_sql_stmt_update)
      throw EIB_DatasetError(this, CZ("Záznam nebyl nalezen, aby mohl být změněn"));
    ChangeMade(ukEdit);
    if (rows > 1) throw EIB_DatasetError(this, CZ("Několik záznamů opraveno"));
    if (k.Statement->FieldCount() > 0) ReturnOutputValues(k.Statement);
    return;
  }
  TIB_Row* fields = DS()->Fields();
  if (searched_edits_) {
    CheckKeyRelation();
    AnsiString text = "UPDATE " + RelationR() + kCRLF;
    std::vector<ImmediateVar> vars;
    for (int32_t i = 0; i < fields->ColumnCount(); ++i) {
      TIB_Column* c = fields->GetColumn(i);
      if (!c->GetIsModified() || c->GetReadOnly() || c->GetComputed()) continue;
      if (NamesBaseColumnOf(vars, [](const ImmediateVar& v) { return v.Column; }, c)) continue;
      text += vars.empty() ? AnsiString(" SET ") : AnsiString(kCRLF) + "   , ";
      text += c->GetFieldName() + " = ?";
      vars.push_back({c, false});
    }
    if (vars.empty()) return;
    text += AnsiString(kCRLF) + "WHERE " + ImmediateKeyConditions(vars);
    // The row may have gone (or changed, in cached updates) since it was read: a
    // statement that matched nothing changed nothing.
    const int32_t rows = RunImmediate(text, vars).UpdateCount;
    if (rows == 0) throw EIB_DatasetError(this, CZ("Záznam nebyl nalezen, aby mohl být změněn"));
    ChangeMade(ukEdit);
    if (rows > 1) throw EIB_DatasetError(this, CZ("Několik záznamů opraveno"));
    return;
  }
  bool changed = false;
  try {
    for (int32_t r = 0; r < fields->GetRelationCount(); ++r) {
      // The row lists its relations by the names the statement uses for them (aliases).
      const AnsiString entry = fields->GetRelationName(r);
      AnsiString rel = DS()->GetRelationByAlias(entry);
      if (rel.empty()) rel = entry;
      AnsiString text = "UPDATE " + rel + kCRLF;
      std::vector<ImmediateVar> vars;
      for (int32_t i = 0; i < fields->ColumnCount(); ++i) {
        TIB_Column* c = fields->GetColumn(i);
        if (!c->GetIsModified() || c->GetReadOnly() || c->GetComputed()) continue;
        if (c->GetRelName() != rel || c->GetRelAlias() != entry) continue;
        if (NamesBaseColumnOf(vars, [](const ImmediateVar& v) { return v.Column; }, c)) continue;
        text += vars.empty() ? AnsiString("  SET ") : AnsiString("    , ");
        text += c->GetFieldName() + " = ?";
        vars.push_back({c, false});
      }
      if (vars.empty()) continue;
      text += AnsiString(kCRLF) + "WHERE CURRENT OF " + dataset_->UpdateCursorName();
      if (RunImmediate(text, vars).UpdateCount == 0)
        throw EIB_DatasetError(this, CZ("Záznam nebyl nalezen, aby mohl být změněn"));
      changed = true;
    }
  } catch (...) {
    if (changed) ChangeMade(ukEdit);
    throw;
  }
  if (changed) ChangeMade(ukEdit);
}

bool TIB_UpdateSQL::ExecuteLock() {
  GetLockStatement();
  int32_t rows = 0, type = 0;
  RunKept(lock_, rows, type);
  const bool locked = rows == 1 || type != isc_info_sql_stmt_update;
  if (locked && lock_.Statement->FieldCount() > 0) ReturnOutputValues(lock_.Statement);
  return locked;
}

bool TIB_UpdateSQL::InsertReturningKey() {
  TIB_Row* keys = dataset_->UpdateKeyRow();
  if (keys == nullptr || keys->ColumnCount() == 0) return false;
  CheckKeyRelation();
  const AnsiString key = KeyRelationK();
  std::vector<TIB_Column*> returned;
  for (int32_t i = 0; i < keys->ColumnCount(); ++i) {
    TIB_Column* f = DS()->FindField(keys->GetColumn(i)->GetAliasName());
    if (f == nullptr || !f->GetIsNull()) continue;
    if (f->GetReadOnly() || f->GetComputed() || f->IsBlob || f->IsArray || !OfKeyRelation(f, key) ||
        f->NullIndPtr() == nullptr) {
      return false;
    }
    returned.push_back(f);
  }
  if (returned.empty()) return false;
  TIB_Row* fields = DS()->Fields();
  std::vector<ImmediateVar> vars;
  for (int32_t i = 0; i < fields->ColumnCount(); ++i) {
    TIB_Column* c = fields->GetColumn(i);
    if (c->GetReadOnly() || c->GetComputed() || !OfKeyRelation(c, key)) continue;
    if (std::find(returned.begin(), returned.end(), c) != returned.end()) continue;
    // Named as the insert of the dataset's mode would name it.
    if (!prepared_inserts_ && c->GetIsNull() && !c->GetIsModified()) {
      if (c->GetHasServerDefault()) refresh_after_insert_ = true;
      continue;
    }
    vars.push_back({c, false});
  }
  if (vars.empty()) return false;
  AnsiString cols, vals, names;
  for (const ImmediateVar& v : vars) {
    const AnsiString sep = AnsiString(kCRLF) + (cols.empty() ? "( " : ", ");
    cols += sep + v.Column->GetFieldName();
    vals += sep + "? /* " + v.Column->GetAliasName() + " */";
  }
  for (TIB_Column* c : returned) names += (names.empty() ? "" : ", ") + c->GetFieldName();
  RunImmediate("INSERT INTO " + InsertTableName() + cols + " )" + kCRLF + "VALUES " + vals + " )" +
                   kCRLF + "RETURNING " + names,
               vars, false, &returned);
  for (int32_t i = 0; i < keys->ColumnCount(); ++i) {
    TIB_Column* kc = keys->GetColumn(i);
    if (TIB_Column* f = DS()->FindField(kc->GetAliasName())) kc->SetColData(f->GetColData());
  }
  dataset_->SysUpdateBufferRow(false);
  ChangeMade(ukInsert);
  return true;
}

void TIB_UpdateSQL::ExecuteInsert() {
  AlignSelectedTwice(DS()->Fields());
  refresh_after_insert_ = false;
  inserted_as_sent_ = false;
  // A key left empty for the server to make (a trigger) is returned by the INSERT, so
  // that the new row can be found again.
  if (insert_sql_->Count() == 0 && InsertReturningKey()) return;
  if (insert_sql_->Count() > 0 || prepared_inserts_) {
    GetInsertStatement();
    if (insert_.Statement->SQL()->Count() == 0) {
      throw EIB_DatasetError(DS(), "Invalid INSERT statement: No columns");
    }
    int32_t rows = 0, type = 0;
    RunKept(insert_, rows, type);
    if (rows == 0 && type == isc_info_sql_stmt_insert)
      throw EIB_DatasetError(this, CZ("Záznam nebyl vložen"));
    ChangeMade(ukInsert);
    if (rows > 1 && type == isc_info_sql_stmt_insert)
      throw EIB_DatasetError(this, CZ("Několik záznamů vloženo"));
    if (insert_.Statement->FieldCount() > 0) ReturnOutputValues(insert_.Statement);
    return;
  }
  CheckKeyRelation();
  const AnsiString key = KeyRelationK();
  TIB_Row* fields = DS()->Fields();
  std::vector<ImmediateVar> vars;
  vars.reserve(static_cast<size_t>(fields->ColumnCount()));
  // Without its schema look-ups the dataset cannot tell a column the server fills with a
  // default: the row is then never taken for the row sent.
  bool as_sent = DS()->AllowDomainLookups();
  for (int32_t i = 0; i < fields->ColumnCount(); ++i) {
    TIB_Column* c = fields->GetColumn(i);
    const bool writable = !c->GetReadOnly() && !c->GetComputed() && OfKeyRelation(c, key);
    if (!writable || c->GetIsExpression()) as_sent = false;
    if (!writable) continue;
    // A column left null is omitted so that the server's default applies; one the user
    // set to null after the new row was made is named, or the default would replace it.
    if (c->GetIsNull() && !c->GetIsModified()) {
      if (c->GetHasServerDefault()) refresh_after_insert_ = true;
      continue;
    }
    if ((c->IsBlob || c->IsArray) && !c->GetIsNull()) as_sent = false;
    // A column selected twice is named once, with the value of the one the user set.
    auto twin = std::find_if(vars.begin(), vars.end(), [c](const ImmediateVar& v) { return SameBaseColumn(v.Column, c); });
    if (twin != vars.end()) {
      if (c->GetIsModified() && !twin->Column->GetIsModified()) twin->Column = c;
      as_sent = false;
      continue;
    }
    vars.push_back({c, false});
  }
  if (vars.empty()) throw EIB_DatasetError(DS(), "Invalid INSERT statement: No columns");
  // The text differs only by the columns it names: the dataset keeps each one prepared.
  RunImmediate(InsertText(key, vars), vars, true);
  inserted_as_sent_ = as_sent && !refresh_after_insert_;
  ChangeMade(ukInsert);
}

const AnsiString& TIB_UpdateSQL::InsertText(const AnsiString& Key, const std::vector<ImmediateVar>& Vars) {
  // The names of the columns and of the table stand while the dataset stays prepared;
  // identifiers are made under the reserved-word rule of the moment.
  const bool check = ReservedWordCheck();
  for (size_t i = 0; i < insert_texts_.size(); ++i) {
    const InsertTextEntry& t = insert_texts_[i];
    if (t.Check != check || t.Key != Key || t.Columns.size() != Vars.size()) continue;
    bool same = true;
    for (size_t j = 0; same && j < Vars.size(); ++j) same = t.Columns[j] == Vars[j].Column;
    if (!same) continue;
    if (i > 0) std::rotate(insert_texts_.begin(), insert_texts_.begin() + static_cast<std::ptrdiff_t>(i),
                           insert_texts_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    return insert_texts_.front().Text;
  }
  AnsiString cols, vals;
  InsertTextEntry t{Key, check, {}, {}};
  for (const ImmediateVar& v : Vars) {
    const AnsiString sep = AnsiString(kCRLF) + (t.Columns.empty() ? "( " : ", ");
    cols += sep + v.Column->GetFieldName();
    vals += sep + "? /* " + v.Column->GetAliasName() + " */";
    t.Columns.push_back(v.Column);
  }
  t.Text = "INSERT INTO " + InsertTableName() + cols + " )" + kCRLF + "VALUES " + vals + " )";
  if (insert_texts_.size() >= kInsertTexts) insert_texts_.pop_back();
  insert_texts_.insert(insert_texts_.begin(), std::move(t));
  return insert_texts_.front().Text;
}

void TIB_UpdateSQL::ExecuteDelete() {
  if (delete_sql_->Count() == 0 && dataset_->CachedUpdatesMode()) {
    if (!searched_deletes_) throw EIB_DatasetError(this, "Not ready yet");
    CheckKeyRelation();
    std::vector<ImmediateVar> vars;
    const AnsiString text = "DELETE FROM " + RelationR() + kCRLF + kCRLF + "WHERE " +
                            ImmediateKeyConditions(vars);
    const int32_t rows = RunImmediate(text, vars).DeleteCount;
    if (rows == 0) throw EIB_DatasetError(this, CZ("Záznam nebyl nalezen, aby mohl být smazán"));
    ChangeMade(ukDelete);
    if (rows > 1) throw EIB_DatasetError(this, CZ("Několik záznamů smazáno"));
    return;
  }
  GetDeleteStatement();
  int32_t rows = 0, type = 0;
  RunKept(delete_, rows, type);
  if (rows == 0 && type == isc_info_sql_stmt_delete)
    throw EIB_DatasetError(this, CZ("Záznam nebyl nalezen, aby mohl být smazán"));
  ChangeMade(ukDelete);
  if (rows > 1) throw EIB_DatasetError(this, CZ("Několik záznamů smazáno"));
}

}  // namespace pelvar
