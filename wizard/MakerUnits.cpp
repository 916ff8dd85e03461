#include "wizard/MakerUnits.h"

#include <memory>

#include "dbclient/ClientLibraryName.h"
#include "dbclient/IB_Session.h"
#include "platform/application.h"
#include "wizard/CurList.h"
#include "wizard/MakerGlyphs.h"
#include "wizard/MakerTexts.h"
#include "wizard/SafeRelease.h"
#include "wizard/ScreenUtils.h"
#include "wizard/ShellUtils.h"

namespace pelvar {

namespace {

int init_count = 0;
TClientLibraryNameHook previous_hook = nullptr;
std::unique_ptr<TList> client_objects;

}  // namespace

TMakerUnits::TMakerUnits() {
  if (init_count++ > 0) return;
  // The client-library name supplier.
  previous_hook = ClientLibraryNameHook;
  InstallClientLibraryNameProvider();
  client_objects = std::make_unique<TList>();
  Application()->BeginProgramRun();
  // The texts of the dataset states, the data navigator and its menu, and the number
  // words (one unit of texts here).
  LoadMakerTexts();
  // The character tables.
  AnsiUpperTable();
  AnsiLowerTable();
  AnsiCollationTable();
  // The glyph bitmaps.
  CreateGlyphs();
  // The cursor list.
  CreateCurList();
}

TMakerUnits::~TMakerUnits() {
  if (--init_count > 0) return;
  FreeScreenUtils();
  SafeRelease();
  FreeCurList();
  FreeGlyphs();
  ReleaseMakerTexts();
  // The client-library unit's end.
  client_objects.reset();
  TApplication& app = *Application();
  app.HideOwnedPopups();
  app.SetShowHint(false);
  app.Destroying();
  app.DestroyComponents();
  ClientLibraryNameHook = previous_hook;
  previous_hook = nullptr;
}

bool TMakerUnits::Initialized() { return init_count > 0; }

TList* ClientUnitObjects() { return client_objects.get(); }

}  // namespace pelvar
