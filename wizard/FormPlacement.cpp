/*
 * Saves a form's position, window state and chosen component properties to an INI file or the
 * registry, and puts them back when the form is shown. Once loaded, TFormPlacement chains itself
 * into the form's show, close-query and destroy handlers, and each save or restore opens the
 * store, moves the values, runs the user event and closes the store again. TFormStorage extends
 * the value step: it binds "Component.Property" lines to live components and hands each to a
 * TPropsStorage, which turns properties into text and back, recursing into nested objects and
 * collections. A window hook applies size limits independently of the store.
 */
#include "wizard/FormPlacement.h"

#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/filer.h"
#include "platform/sysutils.h"
#include "wizard/ShellUtils.h"

namespace pelvar {

namespace {

const char* const kInvalidIniClass = "Invalid ini-file class!";

// Window states of the stored "ShowCmd".
constexpr int32_t SW_HIDE = 0;
constexpr int32_t SW_SHOWNORMAL = 1;
constexpr int32_t SW_SHOWMINIMIZED = 2;
constexpr int32_t SW_SHOWMAXIMIZED = 3;
constexpr int32_t SW_MINIMIZE = 6;
constexpr int32_t SW_SHOWMINNOACTIVE = 7;
constexpr int32_t SW_SHOW = 5;
constexpr int32_t SW_RESTORE = 9;

// Writes the form that StrToRect reads back: a rectangle from (10, 20) to (650, 500) becomes
// "10,20,650,500".
AnsiString RectToStr(const TRect& r) {
  return Format("%d,%d,%d,%d", {r.Left, r.Top, r.Right, r.Bottom});
}

// "left,top,right,bottom"; false for anything else.
bool StrToRect(const AnsiString& s, TRect& r) {
  // The numbers are collected here first, so r stays untouched unless the whole text is accepted.
  int32_t v[4];
  for (int i = 0; i < 4; ++i) {
    if (!TryStrToInt(Trim(GetToken(s, ",", i + 1)), v[i])) return false;
  }
  // GetToken counts from 1, so a non-empty fifth token means there are too many numbers:
  // "10,20,650,500,7" is refused.
  if (!GetToken(s, ",", 5).empty()) return false;
  r = TRect{v[0], v[1], v[2], v[3]};
  return true;
}

}  // namespace

// --- Either store -----------------------------------------------------------------

AnsiString IniReadString(TObject* ini_file, const AnsiString& section, const AnsiString& ident,
                         const AnsiString& def) {
  // The store kind is found by its runtime type on each call. A null pointer fails both casts and
  // so ends in the same exception as an object of a foreign class.
  if (auto* ini = dynamic_cast<TIniFile*>(ini_file)) return ini->ReadString(section, ident, def);
  if (auto* reg = dynamic_cast<TRegIniFile*>(ini_file)) return reg->ReadString(section, ident, def);
  throw EInvalidOperation(kInvalidIniClass);
}

void IniWriteString(TObject* ini_file, const AnsiString& section, const AnsiString& ident,
                    const AnsiString& value) {
  if (auto* ini = dynamic_cast<TIniFile*>(ini_file)) return ini->WriteString(section, ident, value);
  if (auto* reg = dynamic_cast<TRegIniFile*>(ini_file))
    return reg->WriteString(section, ident, value);
  throw EInvalidOperation(kInvalidIniClass);
}

int32_t IniReadInteger(TObject* ini_file, const AnsiString& section, const AnsiString& ident,
                       int32_t def) {
  if (auto* ini = dynamic_cast<TIniFile*>(ini_file)) return ini->ReadInteger(section, ident, def);
  if (auto* reg = dynamic_cast<TRegIniFile*>(ini_file))
    return reg->ReadInteger(section, ident, def);
  throw EInvalidOperation(kInvalidIniClass);
}

void IniWriteInteger(TObject* ini_file, const AnsiString& section, const AnsiString& ident,
                     int32_t value) {
  if (auto* ini = dynamic_cast<TIniFile*>(ini_file))
    return ini->WriteInteger(section, ident, value);
  if (auto* reg = dynamic_cast<TRegIniFile*>(ini_file))
    return reg->WriteInteger(section, ident, value);
  throw EInvalidOperation(kInvalidIniClass);
}

// Makes a key that is separate for each screen size: "NormPos" on a 1024 by 768 screen gives
// "NormPos(1024x768)".
AnsiString ScreenSizedName(const AnsiString& ident) {
  const TScreenMetrics& screen = FormScreen();
  return Format("%s(%dx%d)", {ident, screen.Width, screen.Height});
}

AnsiString IniReadScreenString(TObject* ini_file, const AnsiString& section,
                               const AnsiString& ident, const AnsiString& def) {
  // The plain key is read first and serves as the default for the sized key. The order of
  // preference is therefore the value for this screen size, then the plain value, then def.
  return IniReadString(ini_file, section, ScreenSizedName(ident),
                       IniReadString(ini_file, section, ident, def));
}

void IniWriteScreenString(TObject* ini_file, const AnsiString& section,
                          const AnsiString& ident, const AnsiString& value) {
  // Both keys are written, so the plain one holds the latest value from whatever screen size was
  // used last, and a size not seen before has something to start from.
  IniWriteString(ini_file, section, ScreenSizedName(ident), value);
  IniWriteString(ini_file, section, ident, value);
}

// Zero stands for "not set" in each field; AfterWndMessage skips its work when all of them are
// zero.
bool TWinMinMaxInfo::DefaultMinMaxInfo() const {
  return MaxPosLeft == 0 && MaxPosTop == 0 && MaxSizeWidth == 0 && MaxSizeHeight == 0 &&
         MaxTrackWidth == 0 && MaxTrackHeight == 0 && MinTrackWidth == 0 && MinTrackHeight == 0;
}

// --- TFormPlacement ---------------------------------------------------------------

TFormPlacement::TFormPlacement(TComponent* owner) : TComponent(owner) {
  if (dynamic_cast<TFormModel*>(owner)) options_ = TPlacementOptions{fpState, fpPosition};
  // The hook gets this component as its owner and stays inactive until Loaded attaches it to the
  // form. Its callback captures this, which is why the destructor switches it off.
  hook_ = new TWindowHook(this);
  hook_->SetActive(false);
  hook_->AfterMessage = [this](TObject*, TMessage& msg, bool&) { AfterWndMessage(msg); };
}

TFormPlacement::~TFormPlacement() {
  TFormModel* form = Form();
  // The installed handlers capture this and would call a dead object if they stayed on a form that
  // lives on. They are put back only if Loaded replaced them, and a form already being destroyed
  // is left alone.
  if (events_set_ && form && !form->ComponentState().Contains(csDestroying)) {
    form->OnShow = save_show_;
    form->OnCloseQuery = save_close_query_;
    form->OnDestroy = save_destroy_;
  }
  if (hook_) hook_->SetActive(false);
}

TFormModel* TFormPlacement::Form() const { return dynamic_cast<TFormModel*>(Owner()); }

// An explicit name wins. Otherwise the name comes from the program: for "C:\App\Setup.exe" it is
// "C:\App\Setup.INI", or in registry mode the key "Software\" plus the application title, with
// "Setup" taking the place of an empty title.
AnsiString TFormPlacement::IniFileName() const {
  if (!ini_file_name_.empty()) return ini_file_name_;
  const AnsiString exe = Application()->ExeName();
  if (use_registry_) {
    const AnsiString title = Application()->Title();
    return "Software\\" + (title.empty() ? ChangeFileExt(ExtractFileName(exe), "") : title);
  }
  return ChangeFileExt(exe, ".INI");
}

// The owner's class name is the default, so two instances of one form class share a section unless
// they are given different names.
AnsiString TFormPlacement::IniSection() const {
  if (!ini_section_.empty()) return ini_section_;
  return Owner() ? Owner()->ClassName() : AnsiString();
}

// Null after CloseStore and when the open store is the registry, so callers such as an
// OnSavePlacement handler must check it. RegIniFile is the counterpart for the other kind.
TIniFile* TFormPlacement::IniFile() const { return dynamic_cast<TIniFile*>(ini_object_); }

TRegIniFile* TFormPlacement::RegIniFile() const { return dynamic_cast<TRegIniFile*>(ini_object_); }

void TFormPlacement::Loaded() {
  TComponent::Loaded();
  TFormModel* form = Form();
  // A second pass must not get beyond this point: it would save this component's own handlers as
  // the previous ones, and each would then call itself without end. In the designer the form keeps
  // its handlers.
  if (!form || ComponentState().Contains(csDesigning) || events_set_) return;
  save_show_ = form->OnShow;
  save_close_query_ = form->OnCloseQuery;
  save_destroy_ = form->OnDestroy;
  form->OnShow = [this](TObject* sender) { FormShow(sender); };
  form->OnCloseQuery = [this](TObject* sender, bool& can_close) {
    FormCloseQuery(sender, can_close);
  };
  form->OnDestroy = [this](TObject* sender) { FormDestroy(sender); };
  events_set_ = true;
  hook_->SetWinControl(form);
  hook_->SetActive(true);
}

void TFormPlacement::FormShow(TObject* sender) {
  // Restoring comes before the form's own OnShow, so that handler sees the restored placement. A
  // failure is reported through the application and does not keep the handler from running.
  if (active_) {
    try {
      RestoreFormPlacement();
    } catch (...) {
      Application()->HandleException(this);
    }
  }
  if (save_show_) save_show_(sender);
}

void TFormPlacement::FormCloseQuery(TObject* sender, bool& can_close) {
  // The form's own handler goes first because it may refuse to close; nothing is saved then. A
  // successful save here sets saved_, which keeps FormDestroy from saving again.
  if (save_close_query_) save_close_query_(sender, can_close);
  if (can_close && active_ && Form() && !Application()->Terminated()) {
    try {
      SaveFormPlacement();
    } catch (...) {
      Application()->HandleException(this);
    }
  }
}

void TFormPlacement::FormDestroy(TObject* sender) {
  // Covers a form that is destroyed without a successful save on closing. While destroying_ is
  // set, SavePlacementValues writes "Visible" as 0 whatever the form reports.
  if (active_ && !saved_ && !Application()->Terminated()) {
    destroying_ = true;
    try {
      SaveFormPlacement();
    } catch (...) {
      Application()->HandleException(this);
    }
    destroying_ = false;
  }
  if (save_destroy_) save_destroy_(sender);
}

void TFormPlacement::OpenStore() {
  if (use_registry_) {
    store_ = std::make_unique<TRegIniFile>(IniFileName());
  } else {
    store_ = std::make_unique<TIniFile>(IniFileName());
  }
  // A plain pointer to the object that store_ owns. It is valid only until CloseStore, which
  // clears it before the object is freed.
  ini_object_ = store_.get();
}

void TFormPlacement::CloseStore() {
  ini_object_ = nullptr;
  store_.reset();
}

void TFormPlacement::SaveFormPlacement() {
  OpenStore();
  try {
    // The store has to be open for this step and for the event after it, since both work through
    // ini_object_. Either one may throw; the store is then closed and the exception passed on.
    SavePlacementValues();
    if (OnSavePlacement) OnSavePlacement(this);
  } catch (...) {
    CloseStore();
    throw;
  }
  CloseStore();
  // Reached only when everything was written. A failed save leaves the flag as it was, so
  // FormDestroy can still try again after a failed close.
  saved_ = true;
}

void TFormPlacement::RestoreFormPlacement() {
  OpenStore();
  try {
    RestorePlacementValues();
    restored_ = true;
    // What was saved earlier no longer counts once the form is shown again, so the next close or
    // destroy has to save anew.
    saved_ = false;
    if (OnRestorePlacement) OnRestorePlacement(this);
  } catch (...) {
    CloseStore();
    throw;
  }
  CloseStore();
}

void TFormPlacement::SavePlacementValues() {
  TFormModel* form = Form();
  if (!form) return;
  const AnsiString section = IniSection();
  // Only the three values 1, 2 and 3 are ever written; RestorePlacementValues accepts further ones
  // as well. A maximized form, for example, is stored as 3.
  int32_t show_cmd = SW_SHOWNORMAL;
  if (form->WindowState() == wsMinimized) show_cmd = SW_SHOWMINIMIZED;
  if (form->WindowState() == wsMaximized) show_cmd = SW_SHOWMAXIMIZED;
  IniWriteInteger(ini_object_, section, "Flags", 0);
  IniWriteInteger(ini_object_, section, "ShowCmd", show_cmd);
  // Kept so that RestorePlacementValues can tell whether the stored coordinates belong to the
  // present resolution.
  IniWriteInteger(ini_object_, section, "PixelsPerInch", FormScreen().PixelsPerInch);
  // The model keeps no separate minimised and maximised positions: "none" (-1).
  IniWriteScreenString(ini_object_, section, "MinMaxPos", "-1,-1,-1,-1");
  IniWriteScreenString(ini_object_, section, "NormPos", RectToStr(form->BoundsRect()));
  if (options_.Contains(fpActiveControl)) {
    IniWriteString(ini_object_, section, "ActiveControl", form->ActiveControl());
  }
  IniWriteInteger(ini_object_, section, "Visible", form->Visible() && !destroying_ ? 1 : 0);
}

void TFormPlacement::RestorePlacementValues() {
  TFormModel* form = Form();
  if (!form) return;
  const AnsiString section = IniSection();
  const TScreenMetrics& screen = FormScreen();
  IniReadInteger(ini_object_, section, "Flags", 0);
  // Positions saved at another resolution do not fit this screen; the window state and
  // the active control still do.
  const bool same_resolution =
      IniReadInteger(ini_object_, section, "PixelsPerInch", screen.PixelsPerInch) ==
      screen.PixelsPerInch;
  if (same_resolution && options_.Contains(fpPosition)) {
    TRect r;
    // With no stored position the text is empty, StrToRect finds no first number, and the form
    // keeps its bounds.
    if (StrToRect(IniReadScreenString(ini_object_, section, "NormPos", ""), r)) {
      // The position mode is changed before the bounds are set, so that the stored coordinates
      // decide where the form appears.
      if (form->Position() != poDesigned && form->Position() != poDefaultSizeOnly) {
        form->SetPosition(poDesigned);
      }
      // A form with a fixed border takes only the corner. With "10,20,650,500" stored, a 300 by
      // 200 dialog moves to (10, 20) and stays 300 by 200.
      if (form->Sizeable()) {
        form->SetBoundsRect(r);
      } else {
        form->SetBounds(r.Left, r.Top, form->Width(), form->Height());
      }
    }
  }
  if (options_.Contains(fpState)) {
    // SW_HIDE as the default matches no case below, so a missing or unknown value leaves the
    // window state alone.
    switch (IniReadInteger(ini_object_, section, "ShowCmd", SW_HIDE)) {
      case SW_SHOWNORMAL:
      case SW_SHOW:
      case SW_RESTORE:
        form->SetWindowState(wsNormal);
        break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE:
        form->SetWindowState(wsMinimized);
        break;
      case SW_SHOWMAXIMIZED:
        form->SetWindowState(wsMaximized);
        break;
      default:
        break;
    }
  }
  if (options_.Contains(fpActiveControl)) {
    const AnsiString name = IniReadString(ini_object_, section, "ActiveControl", "");
    // The name may come from an older layout of the form, so it is used only if such a component
    // still exists.
    if (!name.empty() && form->FindComponent(name)) form->SetActiveControl(name);
  }
}

// Runs after the window has handled the message, so it adjusts an answer that is already filled
// in.
void TFormPlacement::AfterWndMessage(TMessage& msg) {
  switch (msg.Msg) {
    case WM_GETMINMAXINFO: {
      // LParam points to the structure that Windows reads when the message returns; the limits are
      // therefore changed in place.
      auto* info = reinterpret_cast<TMinMaxInfo*>(msg.LParam);
      TFormModel* form = Form();
      // Equal minimum and maximum tracking sizes leave no room for dragging. This branch wins over
      // min_max_info_, which is not looked at while resizing is prevented.
      if (prevent_resize_ && form) {
        info->ptMinTrackSize = {form->Width(), form->Height()};
        info->ptMaxTrackSize = {form->Width(), form->Height()};
        msg.Result = 1;
        break;
      }
      if (min_max_info_.DefaultMinMaxInfo()) break;
      const TWinMinMaxInfo& m = min_max_info_;
      // Each limit is copied only if it is set. With just MinTrackWidth at 400, the minimum width
      // becomes 400 and the other values stay as the window gave them.
      if (m.MinTrackWidth != 0) info->ptMinTrackSize.X = m.MinTrackWidth;
      if (m.MinTrackHeight != 0) info->ptMinTrackSize.Y = m.MinTrackHeight;
      if (m.MaxTrackWidth != 0) info->ptMaxTrackSize.X = m.MaxTrackWidth;
      if (m.MaxTrackHeight != 0) info->ptMaxTrackSize.Y = m.MaxTrackHeight;
      if (m.MaxSizeWidth != 0) info->ptMaxSize.X = m.MaxSizeWidth;
      if (m.MaxSizeHeight != 0) info->ptMaxSize.Y = m.MaxSizeHeight;
      if (m.MaxPosLeft != 0) info->ptMaxPosition.X = m.MaxPosLeft;
      if (m.MaxPosTop != 0) info->ptMaxPosition.Y = m.MaxPosTop;
      msg.Result = 1;
      break;
    }
    case WM_NCHITTEST:
      // With the size fixed, the sizing borders are inert.
      if (prevent_resize_ && msg.Result >= HTLEFT && msg.Result <= HTBOTTOMRIGHT) {
        msg.Result = HTNOWHERE;
      }
      break;
    default:
      break;
  }
}

// --- TFormStorage -----------------------------------------------------------------

// --- Stored properties ------------------------------------------------------------

namespace {

// A value the store does not have (no stored text looks like it).
const char* const kMissing = "\x01\x02(missing)";
// Stands for an event without a handler: StoreValue writes it, and LoadValue clears the event when
// it reads it.
const char* const kNullMethod = "(null)";

// Fixes the number format so that a value saved under one regional setting loads under another:
// 1.5 is stored as "1.5" even where the decimal sign is a comma.
TFormatSettings PointSettings() {
  TFormatSettings fs = FormatSettings();
  fs.DecimalSeparator = '.';
  fs.ThousandSeparator = '\0';
  return fs;
}

// Ignores case and returns the position of the first match, which doubles as the ordinal or bit
// number; -1 means the name is unknown.
int32_t IndexOfName(const std::vector<AnsiString>& names, const AnsiString& name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (AnsiSameText(names[i], name)) return static_cast<int32_t>(i);
  return -1;
}

// Reduces a published property to one of the storage kinds and fills only the accessors that kind
// uses. StoreValue, LoadValue and the list code pick their accessor by Kind, so the two must be
// set together.
TStoredProp FromPublished(const TPublishedProperty& p) {
  TStoredProp s;
  s.Name = p.Name;
  switch (p.Kind) {
    case TPropKind::Integer:
    case TPropKind::Int64:
      s.Kind = TStoredPropKind::Integer;
      s.GetOrd = p.GetOrd;
      s.SetOrd = p.SetOrd;
      break;
    case TPropKind::Boolean:
      s.Kind = TStoredPropKind::Enumeration;
      s.GetOrd = p.GetOrd;
      s.SetOrd = p.SetOrd;
      // The order matters: the index is the ordinal, so 0 is stored as "False" and 1 as "True".
      s.Names = {"False", "True"};
      break;
    case TPropKind::Enum:
    case TPropKind::Set:
      s.Kind = p.Kind == TPropKind::Enum ? TStoredPropKind::Enumeration : TStoredPropKind::Set;
      s.GetOrd = p.GetOrd;
      s.SetOrd = p.SetOrd;
      s.Names = p.Names;
      break;
    case TPropKind::String:
      s.Kind = TStoredPropKind::String;
      s.GetStr = p.GetStr;
      s.SetStr = p.SetStr;
      break;
    case TPropKind::WideString: {
      s.Kind = TStoredPropKind::String;
      // The accessors are copied into the lambdas because p belongs to a list that is gone once
      // StoredPropsOf returns.
      auto get = p.GetWide;
      auto set = p.SetWide;
      s.GetStr = [get] { return FromWide(get()); };
      s.SetStr = [set](const AnsiString& v) { set(ToWide(v)); };
      break;
    }
    case TPropKind::Float:
      s.Kind = TStoredPropKind::Float;
      s.GetFloat = p.GetFloat;
      s.SetFloat = p.SetFloat;
      break;
    case TPropKind::Collection:
      s.Kind = TStoredPropKind::Collection;
      s.Collection = static_cast<TCollection*>(p.Object);
      break;
    case TPropKind::Object:
      // The tests go from special to general. A null pointer fails all the casts and ends up as a
      // plain object, for which StoredPropsOf then gives no properties.
      if (auto* strings = dynamic_cast<TStrings*>(p.Object)) {
        s.Kind = TStoredPropKind::Strings;
        s.Strings = strings;
      } else if (auto* collection = dynamic_cast<TCollection*>(p.Object)) {
        s.Kind = TStoredPropKind::Collection;
        s.Collection = collection;
      } else if (auto* component = dynamic_cast<TComponent*>(p.Object)) {
        s.Kind = TStoredPropKind::Component;
        // The pointer is the one found when the list was built. The setter does nothing, so
        // loading leaves such a reference as it is.
        s.GetComponent = [component] { return component; };
        s.SetComponent = [](TComponent*) {};
      } else {
        s.Kind = TStoredPropKind::Object;
        s.Object = p.Object;
      }
      break;
  }
  return s;
}

}  // namespace

std::vector<TStoredProp> StoredPropsOf(TPersistent* object) {
  std::vector<TStoredProp> out;
  // An empty list for null lets the recursion in TPropsStorage pass over an unset object property
  // without a special case.
  if (object == nullptr) return out;
  TPublishedProperties published;
  object->DefinePublished(published);
  for (const TPublishedProperty& p : published.List()) out.push_back(FromPublished(p));
  return out;
}

TPropsStorage::TPropsStorage(TPersistent* object, const AnsiString& prefix, TObject* ini_file,
                             const AnsiString& section, TComponent* root)
    : object_(object), prefix_(prefix), ini_file_(ini_file), section_(section), root_(root),
      properties_(StoredPropsOf(object)) {
  // Checked once here because EraseSection has no error path of its own and would silently do
  // nothing on another class. The store is borrowed and must outlive this object.
  if (dynamic_cast<TIniFile*>(ini_file) == nullptr && dynamic_cast<TRegIniFile*>(ini_file) == nullptr)
    throw EInvalidOperation(kInvalidIniClass);
}

AnsiString TPropsStorage::ReadValue(const AnsiString& section, const AnsiString& ident, const AnsiString& def) const {
  return IniReadString(ini_file_, section, ident, def);
}

// Only the INI file needs the extra quotes: 'abc' with its quotes becomes "'abc'" there, while the
// registry gets the text unchanged.
void TPropsStorage::WriteValue(const AnsiString& section, const AnsiString& ident, const AnsiString& value) const {
  AnsiString v = value;
  // The INI file strips a pair of matching quotes around a value: such a value keeps them
  // inside a pair of double quotes.
  if (dynamic_cast<TIniFile*>(ini_file_) != nullptr && !v.empty() && (v.front() == '\'' || v.front() == '"') &&
      v.back() == v.front())
    v = "\"" + v + "\"";
  IniWriteString(ini_file_, section, ident, v);
}

void TPropsStorage::EraseSection(const AnsiString& section) const {
  if (auto* ini = dynamic_cast<TIniFile*>(ini_file_)) return ini->EraseSection(section);
  if (auto* reg = dynamic_cast<TRegIniFile*>(ini_file_)) return reg->EraseSection(section);
}

// Lists get a section of their own so that their "Count" and "Item0" keys cannot clash with
// others. Section "Main", prefix "Memo1." and property "Lines" give "Main.Memo1.Lines".
AnsiString TPropsStorage::ListSection(const TStoredProp& p) const {
  return Format("%s.%s", {section_, prefix_ + p.Name});
}

// A component that belongs to the root, or to nobody, is written by name alone; one owned
// elsewhere gets its owner's name in front, as in "Form2.Button1". FindByPath reads both forms.
AnsiString TPropsStorage::ComponentPath(TComponent* c) const {
  if (c == nullptr) return AnsiString();
  if (c->Owner() == nullptr || c->Owner() == root_) return c->Name();
  return c->Owner()->Name() + "." + c->Name();
}

// Returns null when any part cannot be found or there is no root. A name without a dot is compared
// with the root itself before the root's components are searched.
TComponent* TPropsStorage::FindByPath(const AnsiString& path) const {
  const size_t dot = path.find('.');
  if (dot == AnsiString::npos) {
    if (root_ == nullptr) return nullptr;
    if (AnsiSameText(root_->Name(), path)) return root_;
    return root_->FindComponent(path);
  }
  const AnsiString owner_name = path.substr(0, dot);
  const AnsiString name = path.substr(dot + 1);
  // The owner: the root, a component of the root, or a component of the root's owner
  // (another form of the application).
  TComponent* owner = nullptr;
  if (root_ != nullptr) {
    if (AnsiSameText(root_->Name(), owner_name)) {
      owner = root_;
    } else if (TComponent* c = root_->FindComponent(owner_name)) {
      owner = c;
    } else if (root_->Owner() != nullptr) {
      owner = AnsiSameText(root_->Owner()->Name(), owner_name) ? root_->Owner()
                                                               : root_->Owner()->FindComponent(owner_name);
    }
  }
  return owner != nullptr ? owner->FindComponent(name) : nullptr;
}

AnsiString TPropsStorage::StoreValue(const TStoredProp& p) const {
  switch (p.Kind) {
    case TStoredPropKind::Integer:
      return IntToStr(p.GetOrd());
    case TStoredPropKind::Char: {
      const int64_t c = p.GetOrd();
      // Character 0 is stored as empty text, and LoadValue turns empty text back into 0.
      return c == 0 ? AnsiString() : AnsiString(1, static_cast<char>(c));
    }
    case TStoredPropKind::Enumeration: {
      const int64_t v = p.GetOrd();
      // The range check keeps an ordinal that has no name from reading past the end of Names; such
      // a value is written as a number.
      return v >= 0 && v < static_cast<int64_t>(p.Names.size()) ? p.Names[static_cast<size_t>(v)] : IntToStr(v);
    }
    case TStoredPropKind::Float:
      return FloatToStr(p.GetFloat(), PointSettings());
    case TStoredPropKind::Set: {
      const uint64_t bits = static_cast<uint64_t>(p.GetOrd());
      AnsiString text = "[";
      bool first = true;
      // Bit i belongs to Names[i]: the value 5 with the names A, B, C gives "[A,C]". The limit of
      // 64 is the width of bits, beyond which the shift would be undefined.
      for (size_t i = 0; i < p.Names.size() && i < 64; ++i) {
        if ((bits >> i & 1u) == 0) continue;
        if (!first) text += ",";
        text += p.Names[i];
        first = false;
      }
      return text + "]";
    }
    case TStoredPropKind::String:
      return p.GetStr();
    case TStoredPropKind::Variant: {
      const Variant v = p.GetVariant();
      return v.IsNull() || v.IsEmpty() ? AnsiString() : v.AsString();
    }
    case TStoredPropKind::Component:
      return ComponentPath(p.GetComponent());
    case TStoredPropKind::Method: {
      const auto [owner, method] = p.GetMethod();
      if (owner == nullptr || method.empty()) return kNullMethod;
      return owner->Name() + "." + method;
    }
    default:
      return AnsiString();
  }
}

// The reverse of StoreValue. False means the text did not fit the property; the setter has not
// been called then, so the old value stays.
bool TPropsStorage::LoadValue(const TStoredProp& p, const AnsiString& text) const {
  switch (p.Kind) {
    case TStoredPropKind::Integer: {
      int64_t v = 0;
      if (!TryStrToInt64(Trim(text), v)) return false;
      p.SetOrd(v);
      return true;
    }
    case TStoredPropKind::Char:
      // The cast to unsigned keeps characters above 127 from turning negative: byte 0xE9 gives
      // 233, not -23.
      p.SetOrd(text.empty() ? 0 : static_cast<unsigned char>(text[0]));
      return true;
    case TStoredPropKind::Enumeration: {
      const int32_t i = IndexOfName(p.Names, Trim(text));
      if (i < 0) return false;
      p.SetOrd(i);
      return true;
    }
    case TStoredPropKind::Float: {
      long double v = 0;
      if (!TryStrToFloat(Trim(text), v, PointSettings())) return false;
      p.SetFloat(v);
      return true;
    }
    case TStoredPropKind::Set: {
      const AnsiString t = Trim(text);
      if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
      uint64_t bits = 0;
      const AnsiString inner = t.substr(1, t.size() - 2);
      size_t from = 0;
      // For "[A, C]" with the names A, B, C, the first round finds "A" and sets bit 0, the second
      // finds " C", trims it and sets bit 2, giving 5. The <= lets "[]" pass through one round
      // with an empty name, which yields 0.
      while (from <= inner.size()) {
        size_t comma = inner.find(',', from);
        if (comma == AnsiString::npos) comma = inner.size();
        const AnsiString name = Trim(inner.substr(from, comma - from));
        if (!name.empty()) {
          const int32_t i = IndexOfName(p.Names, name);
          // One unknown name rejects the whole set, so a partly understood value is never applied.
          if (i < 0 || i >= 64) return false;
          bits |= uint64_t{1} << i;
        }
        from = comma + 1;
      }
      p.SetOrd(static_cast<int64_t>(bits));
      return true;
    }
    case TStoredPropKind::String:
      p.SetStr(text);
      return true;
    case TStoredPropKind::Variant:
      p.SetVariant(Variant(text));
      return true;
    case TStoredPropKind::Component: {
      // Empty text was stored for a null reference and clears the property, whereas a path that
      // leads nowhere leaves it unchanged.
      if (Trim(text).empty()) {
        p.SetComponent(nullptr);
        return true;
      }
      TComponent* c = FindByPath(Trim(text));
      if (c == nullptr) return false;
      p.SetComponent(c);
      return true;
    }
    case TStoredPropKind::Method: {
      const AnsiString t = Trim(text);
      if (t == kNullMethod || t.empty()) {
        p.SetMethod(nullptr, AnsiString());
        return true;
      }
      // The last dot is the one that counts, since the owner's path may contain a dot itself:
      // "Form2.Button1.Click" splits into "Form2.Button1" and "Click".
      const size_t dot = t.rfind('.');
      if (dot == AnsiString::npos) return false;
      TComponent* owner = FindByPath(t.substr(0, dot));
      if (owner == nullptr) return false;
      p.SetMethod(owner, t.substr(dot + 1));
      return true;
    }
    default:
      return false;
  }
}

void TPropsStorage::StoreProperty(const TStoredProp& p) {
  switch (p.Kind) {
    case TStoredPropKind::Strings: {
      const AnsiString section = ListSection(p);
      // Erased first, or a list that has shrunk from five lines to three would leave its old
      // "Item3" and "Item4" behind.
      EraseSection(section);
      IniWriteInteger(ini_file_, section, "Count", p.Strings->Count());
      for (int32_t i = 0; i < p.Strings->Count(); ++i)
        WriteValue(section, Format("Item%d", {i}), p.Strings->Strings(i));
      return;
    }
    case TStoredPropKind::Collection: {
      const AnsiString section = ListSection(p);
      EraseSection(section);
      IniWriteInteger(ini_file_, section, "Count", p.Collection->Count());
      for (int32_t i = 0; i < p.Collection->Count(); ++i) {
        // All items share the list's section and are told apart by prefix, so the Caption of the
        // first one has the key "Item0.Caption".
        TPropsStorage item(p.Collection->Items(i), Format("Item%d.", {i}), ini_file_, section, root_);
        item.StoreProperties();
      }
      return;
    }
    case TStoredPropKind::Object: {
      // A nested object stays in the same section and only lengthens the prefix: property Font
      // under "Edit1." leads to keys such as "Edit1.Font.Size".
      TPropsStorage inner(p.Object, prefix_ + p.Name + ".", ini_file_, section_, root_);
      inner.StoreProperties();
      return;
    }
    default:
      WriteValue(section_, prefix_ + p.Name, StoreValue(p));
  }
}

void TPropsStorage::LoadProperty(const TStoredProp& p) {
  switch (p.Kind) {
    case TStoredPropKind::Strings: {
      const AnsiString section = ListSection(p);
      const int32_t count = IniReadInteger(ini_file_, section, "Count", -1);
      // A missing "Count" reads as -1 and leaves the present lines alone, while a stored 0 goes on
      // and empties the list.
      if (count < 0) return;
      p.Strings->BeginUpdate();
      p.Strings->Clear();
      for (int32_t i = 0; i < count; ++i) p.Strings->Add(ReadValue(section, Format("Item%d", {i}), AnsiString()));
      p.Strings->EndUpdate();
      return;
    }
    case TStoredPropKind::Collection: {
      const AnsiString section = ListSection(p);
      const int32_t count = IniReadInteger(ini_file_, section, "Count", -1);
      if (count < 0) return;
      p.Collection->Clear();
      for (int32_t i = 0; i < count; ++i) {
        // Existing items were cleared, so each stored item is created anew and then filled from
        // its own prefix. Properties without a stored value keep what the new item started with.
        TPropsStorage item(p.Collection->Add(), Format("Item%d.", {i}), ini_file_, section, root_);
        item.LoadProperties();
      }
      return;
    }
    case TStoredPropKind::Object: {
      TPropsStorage inner(p.Object, prefix_ + p.Name + ".", ini_file_, section_, root_);
      inner.LoadProperties();
      return;
    }
    default: {
      // The marker separates a key that is absent, which leaves the property alone, from one
      // stored as empty text, which is a real value and may clear a string.
      const AnsiString text = ReadValue(section_, prefix_ + p.Name, kMissing);
      if (text != kMissing) LoadValue(p, text);
    }
  }
}

// The returned reference points into properties_ and lives as long as this object. The loop does
// not stop at a match, so of several properties with the same name the last one is used.
const TStoredProp& TPropsStorage::FindProperty(const AnsiString& name) const {
  const TStoredProp* found = nullptr;
  for (const TStoredProp& p : properties_)
    if (AnsiSameText(p.Name, name)) found = &p;
  if (found == nullptr) throw EPropertyError(Format("Property %s does not exist", {name}));
  return *found;
}

// Without names all properties are stored, which is how nested objects and collection items are
// handled. With names, an unknown one throws and the rest of the list is not processed.
void TPropsStorage::StoreProperties(const TStrings* names) {
  if (names == nullptr) {
    for (const TStoredProp& p : properties_) StoreProperty(p);
    return;
  }
  for (int32_t i = 0; i < names->Count(); ++i) StoreProperty(FindProperty(names->Strings(i)));
}

void TPropsStorage::LoadProperties(const TStrings* names) {
  if (names == nullptr) {
    for (const TStoredProp& p : properties_) LoadProperty(p);
    return;
  }
  for (int32_t i = 0; i < names->Count(); ++i) LoadProperty(FindProperty(names->Strings(i)));
}

// --- Form storage ---------------------------------------------------------------------

TFormStorage::TFormStorage(TComponent* owner)
    : TFormPlacement(owner), stored_props_(std::make_unique<TStringList>()) {}

TFormStorage::~TFormStorage() = default;

void TFormStorage::SetStoredProps(TStrings* value) {
  stored_props_->Assign(value);
  // While the form is still loading, components named in the list may not exist yet and their
  // lines would be dropped; binding then waits for Loaded.
  if (!ComponentState().Contains(csLoading)) BindStoredProps();
}

void TFormStorage::Loaded() {
  TFormPlacement::Loaded();
  BindStoredProps();
}

void TFormStorage::BindStoredProps() {
  // Runs backwards because deleting a line shifts the ones after it. "Edit1.Text" is tied to the
  // owner's component Edit1; a line without a dot or with an unknown component is removed.
  for (int32_t i = stored_props_->Count() - 1; i >= 0; --i) {
    const AnsiString line = stored_props_->Strings(i);
    const size_t dot = line.find('.');
    TComponent* component = nullptr;
    if (dot != AnsiString::npos && Owner()) {
      component = Owner()->FindComponent(line.substr(0, dot));
    }
    if (component) {
      stored_props_->SetObjects(i, component);
    } else {
      stored_props_->Delete(i);
    }
  }
}

void TFormStorage::SavePlacementValues() {
  // The placement is written first, and the properties follow into the same open store.
  TFormPlacement::SavePlacementValues();
  StoreOrLoad(true);
}

void TFormStorage::RestorePlacementValues() {
  TFormPlacement::RestorePlacementValues();
  StoreOrLoad(false);
}

// Handles both directions, with the store already open. An exception from one line ends the loop
// and travels to SaveFormPlacement or RestoreFormPlacement, which closes the store and passes it
// on.
void TFormStorage::StoreOrLoad(bool store) {
  for (int32_t i = 0; i < stored_props_->Count(); ++i) {
    auto* component = dynamic_cast<TComponent*>(stored_props_->Objects(i));
    if (component == nullptr) continue;
    const AnsiString line = stored_props_->Strings(i);
    const size_t dot = line.find('.');
    if (dot == AnsiString::npos) continue;
    TStringList name;
    name.Add(line.substr(dot + 1));
    // The prefix keeps its dot: "Edit1.Text" splits into the prefix "Edit1." and the name "Text",
    // so the key in the store equals the original line.
    TPropsStorage storage(component, line.substr(0, dot + 1), IniFileObject(), IniSection(),
                          Owner());
    if (store) {
      storage.StoreProperties(&name);
    } else {
      storage.LoadProperties(&name);
    }
  }
}

void TFormStorage::Notification(TComponent* component, TOperation operation) {
  TFormPlacement::Notification(component, operation);
  if (operation != opRemove || !stored_props_) return;
  // The lines hold plain pointers to components, so those tied to the removed one must go before
  // StoreOrLoad could use them. Counting down keeps the remaining indexes valid.
  for (int32_t i = stored_props_->Count() - 1; i >= 0; --i) {
    if (stored_props_->Objects(i) == component) stored_props_->Delete(i);
  }
}

}  // namespace pelvar
