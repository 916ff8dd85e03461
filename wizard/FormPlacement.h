// Form placement: keeps a form's window placement in an INI file or in the registry,
// restored when the form is shown and saved when it closes, with events through which
// the form loads and stores its own values in the same place.
//
// Placement values in the section (integers unless noted): "Flags", "ShowCmd",
// "PixelsPerInch", "MinMaxPos" and "NormPos" (text "left,top,right,bottom"), the last two
// written twice, under the plain name and under the name with the screen size appended
// ("NormPos(1024x768)"); "ActiveControl" (text, with the option fpActiveControl) and
// "Visible" (Boolean).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/classes.h"
#include "platform/exceptions.h"
#include "platform/inifiles.h"
#include "platform/registry.h"
#include "platform/types.h"
#include "platform/variant.h"
#include "wizard/FormModel.h"

namespace pelvar {

// Reading and writing either store. ini_file is a TIniFile or a TRegIniFile; anything
// else raises EInvalidOperation "Invalid ini-file class!".
AnsiString IniReadString(TObject* ini_file, const AnsiString& section, const AnsiString& ident,
                         const AnsiString& def);
void IniWriteString(TObject* ini_file, const AnsiString& section, const AnsiString& ident,
                    const AnsiString& value);
int32_t IniReadInteger(TObject* ini_file, const AnsiString& section, const AnsiString& ident,
                       int32_t def);
void IniWriteInteger(TObject* ini_file, const AnsiString& section, const AnsiString& ident,
                     int32_t value);
// The name with the current screen size appended: "NormPos(1024x768)".
AnsiString ScreenSizedName(const AnsiString& ident);
// Reads the value under its screen-size name, else under its plain name, else def.
AnsiString IniReadScreenString(TObject* ini_file, const AnsiString& section,
                               const AnsiString& ident, const AnsiString& def);
// Writes the value under both names.
void IniWriteScreenString(TObject* ini_file, const AnsiString& section,
                          const AnsiString& ident, const AnsiString& value);

enum TPlacementOption { fpState, fpPosition, fpActiveControl };
using TPlacementOptions = TEnumSet<TPlacementOption>;

// Track and maximised sizes the form keeps to; every 0 means "none".
struct TWinMinMaxInfo {
  int32_t MaxPosLeft = 0;
  int32_t MaxPosTop = 0;
  int32_t MaxSizeWidth = 0;
  int32_t MaxSizeHeight = 0;
  int32_t MaxTrackWidth = 0;
  int32_t MaxTrackHeight = 0;
  int32_t MinTrackWidth = 0;
  int32_t MinTrackHeight = 0;
  bool DefaultMinMaxInfo() const;
};

// Owned by the form it places (a TFormModel). Loaded() takes over the form's OnShow,
// OnCloseQuery and OnDestroy (calling the previous handlers from its own) and hooks the
// form's message procedure:
//   OnShow: when Active, restore the placement, then the previous OnShow;
//   OnCloseQuery: the previous handler first; when the form may close, the placement is
//     Active and the application is not terminating, save;
//   OnDestroy: when Active, not saved yet and the application is not terminating, save
//     (with the form marked not visible); then the previous OnDestroy.
// A failure while saving or restoring goes to the application's exception handler and
// does not stop the show or the close.
class TFormPlacement : public TComponent {
 public:
  explicit TFormPlacement(TComponent* owner);
  ~TFormPlacement() override;

  bool Active() const { return active_; }
  void SetActive(bool v) { active_ = v; }
  // The set value; when empty, the executable's name with ".INI" (INI store) or
  // "Software\" + the application's title (else the executable's name) for the registry.
  AnsiString IniFileName() const;
  void SetIniFileName(const AnsiString& v) { ini_file_name_ = v; }
  // The set value; when empty, the owner form's class name.
  AnsiString IniSection() const;
  void SetIniSection(const AnsiString& v) { ini_section_ = v; }
  const TWinMinMaxInfo& MinMaxInfo() const { return min_max_info_; }
  void SetMinMaxInfo(const TWinMinMaxInfo& v) { min_max_info_ = v; }
  TPlacementOptions Options() const { return options_; }
  void SetOptions(TPlacementOptions v) { options_ = v; }
  bool PreventResize() const { return prevent_resize_; }
  void SetPreventResize(bool v) { prevent_resize_ = v; }
  bool UseRegistry() const { return use_registry_; }
  void SetUseRegistry(bool v) { use_registry_ = v; }

  // Run after the placement values were written / read, with the store open.
  TNotifyEvent OnSavePlacement;
  TNotifyEvent OnRestorePlacement;

  // Open the store for the one operation, write (read and apply) the values, run the
  // event, close the store.
  virtual void SaveFormPlacement();
  virtual void RestoreFormPlacement();

  // The open store during the events: a TIniFile or a TRegIniFile (nullptr otherwise).
  TObject* IniFileObject() const { return ini_object_; }
  TIniFile* IniFile() const;
  TRegIniFile* RegIniFile() const;

  bool Saved() const { return saved_; }
  bool Restored() const { return restored_; }
  // The form placed: the owner when it is a TFormModel.
  TFormModel* Form() const;

  void Loaded() override;

 protected:
  // Writes and reads the placement values of the section (the store is open).
  virtual void SavePlacementValues();
  virtual void RestorePlacementValues();
  // The message hook on the form, after the form's own handling: the track sizes
  // (PreventResize or MinMaxInfo) and inert sizing borders with PreventResize.
  virtual void AfterWndMessage(TMessage& msg);

 private:
  void OpenStore();
  void CloseStore();
  void FormShow(TObject* sender);
  void FormCloseQuery(TObject* sender, bool& can_close);
  void FormDestroy(TObject* sender);

  bool active_ = true;
  AnsiString ini_file_name_;
  AnsiString ini_section_;
  TWinMinMaxInfo min_max_info_;
  TPlacementOptions options_;
  bool prevent_resize_ = false;
  bool use_registry_ = false;

  std::unique_ptr<TObject> store_;
  TObject* ini_object_ = nullptr;
  TWindowHook* hook_ = nullptr;  // owned (component)
  bool events_set_ = false;
  bool saved_ = false;
  bool restored_ = false;
  bool destroying_ = false;
  TNotifyEvent save_show_;
  TCloseQueryEvent save_close_query_;
  TNotifyEvent save_destroy_;
};

// --- Stored properties ------------------------------------------------------------------

enum class TStoredPropKind { Integer, Char, Enumeration, Float, Set, String, Variant, Component, Method, Strings,
                             Collection, Object };

// One property of an object as the property storage reads and writes it: its name, its
// kind and the accessors of that kind.
struct TStoredProp {
  AnsiString Name;
  TStoredPropKind Kind = TStoredPropKind::Integer;
  // Integer, Char (the character's byte), Enumeration (the value's index in Names) and Set
  // (bit n = element Names[n]).
  std::function<int64_t()> GetOrd;
  std::function<void(int64_t)> SetOrd;
  std::vector<AnsiString> Names;
  std::function<long double()> GetFloat;
  std::function<void(long double)> SetFloat;
  std::function<AnsiString()> GetStr;
  std::function<void(const AnsiString&)> SetStr;
  std::function<Variant()> GetVariant;
  std::function<void(const Variant&)> SetVariant;
  // Component: the component referred to (nullptr none).
  std::function<TComponent*()> GetComponent;
  std::function<void(TComponent*)> SetComponent;
  // Method: the component the handler belongs to and the handler's name (nullptr none).
  std::function<std::pair<TComponent*, AnsiString>()> GetMethod;
  std::function<void(TComponent*, const AnsiString&)> SetMethod;
  TStrings* Strings = nullptr;
  TCollection* Collection = nullptr;
  TPersistent* Object = nullptr;  // Object: its own properties, stored as Name.Sub
};

// The properties an object publishes (TPersistent::DefinePublished) as stored properties:
// Boolean is an enumeration of "False" and "True", a string list, a collection and any
// other published object keep their kinds, a published component is a reference.
std::vector<TStoredProp> StoredPropsOf(TPersistent* object);

// Writes and reads properties of one object in a section of an INI file or of the registry
// (ini_file: a TIniFile or a TRegIniFile), each under prefix + its name:
//   integers and characters as text; enumerations by name; floating-point values in general
//   format with "." as the decimal separator; sets as "[" + names joined by "," + "]";
//   strings unchanged (in an INI file a value that begins and ends with the same quote is
//   wrapped in double quotes, which the reading strips again); variants as text; component
//   references as "Owner.Name" (the name alone when the root owns it; empty for none);
//   method pointers as "Owner.Method" or "(null)"; string lists in a section of their own,
//   Format("%s.%s", section, prefix + name), with "Count" and "Item%d" (from 0); collections
//   the same way, each item's properties under "Item%d." + name.
// A value missing from the store, or one the property cannot take (an unknown name, a
// component not found, a number that is none), leaves the property as it is.
class TPropsStorage : public TObject {
 public:
  // root: what component references are relative to (usually the form).
  TPropsStorage(TPersistent* object, const AnsiString& prefix, TObject* ini_file, const AnsiString& section,
                TComponent* root = nullptr);

  // The properties stored; by default the object's published ones.
  void SetProperties(std::vector<TStoredProp> properties) { properties_ = std::move(properties); }
  const std::vector<TStoredProp>& Properties() const { return properties_; }

  // Each named property (names compare ignoring case; nullptr: every property). A name the
  // object does not have raises EPropertyError "Property X does not exist".
  void StoreProperties(const TStrings* names = nullptr);
  void LoadProperties(const TStrings* names = nullptr);
  void StoreProperty(const TStoredProp& p);
  void LoadProperty(const TStoredProp& p);

  // The text of a scalar property, and its reading (false: the text is not a value of it).
  AnsiString StoreValue(const TStoredProp& p) const;
  bool LoadValue(const TStoredProp& p, const AnsiString& text) const;

 private:
  // The listed property of that name (case-insensitive); EPropertyError when none is.
  const TStoredProp& FindProperty(const AnsiString& name) const;
  AnsiString ListSection(const TStoredProp& p) const;
  AnsiString ComponentPath(TComponent* c) const;
  TComponent* FindByPath(const AnsiString& path) const;
  AnsiString ReadValue(const AnsiString& section, const AnsiString& ident, const AnsiString& def) const;
  void WriteValue(const AnsiString& section, const AnsiString& ident, const AnsiString& value) const;
  void EraseSection(const AnsiString& section) const;

  TPersistent* object_;
  AnsiString prefix_;
  TObject* ini_file_;
  AnsiString section_;
  TComponent* root_;
  std::vector<TStoredProp> properties_;
};

class EPropertyError : public Exception {
 public:
  using Exception::Exception;
};

// Placement plus a list of stored properties: lines "Component.Property", each bound to
// its component when loaded and dropped when that component goes away. Saving writes,
// after the placement, each listed property of its component (through TPropsStorage, its
// published properties, under the key "Component.Property" in the placement's section);
// restoring reads them back. The wizard's list is empty.
class TFormStorage : public TFormPlacement {
 public:
  explicit TFormStorage(TComponent* owner);
  ~TFormStorage() override;

  TStrings* StoredProps() const { return stored_props_.get(); }
  void SetStoredProps(TStrings* value);

  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

 protected:
  void SavePlacementValues() override;
  void RestorePlacementValues() override;

 private:
  void BindStoredProps();
  void StoreOrLoad(bool store);
  std::unique_ptr<TStringList> stored_props_;
};

}  // namespace pelvar
