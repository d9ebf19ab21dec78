/*
 * Runs a page's context menu from the point clicked to the command carried out. ContextPointScript
 * makes the JavaScript that describes what lies under the point, and ParseContextPoint reads its
 * JSON answer into a TContextPoint. RunContextMenu turns that into a parameters object and a
 * default menu model, lets the client's handler change the model, and has the menu shown by the
 * client or as a Win32 pop-up. Both ways end in one closure that reports the command and then the
 * dismissal. The objects passed to the client are reference counted, and every one handed over
 * carries a reference for the receiver.
 */
#include "platform/libcef/ContextMenu.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <vector>

#include "platform/libcef/Counted.h"

namespace standin {
namespace {

using json = nlohmann::json;

// Used for each counted argument of a handler call: by the engine's convention the called side
// releases its arguments, so without the extra reference it would use up ours. The handler itself,
// passed as the first argument, gets none.
template <class T>
T* Shared(T* p) {
  AddRefOf(p);
  return p;
}


// An engine object with an atomic count that frees itself.
template <class T, class Self>
struct TCounted {
  // Must stay the first member, and this struct the first base of Self: Of casts the engine's
  // pointer straight to the object, which works only while both share one address.
  T S{};
  // The creator holds this first reference and must release it.
  std::atomic<int> Refs{1};
  TCounted() {
    S.base.size = sizeof(T);
    S.base.add_ref = [](cef_base_ref_counted_t* b) CEF_CALLBACK { ++Of(b)->Refs; };
    S.base.release = [](cef_base_ref_counted_t* b) CEF_CALLBACK -> int {
      if (--Of(b)->Refs != 0) return 0;
      // Deletes through the derived type, so its own members are destroyed too although there is
      // no virtual destructor.
      delete Of(b);
      return 1;
    };
    S.base.has_one_ref = [](cef_base_ref_counted_t* b) CEF_CALLBACK -> int {
      return Of(b)->Refs == 1;
    };
    S.base.has_at_least_one_ref = [](cef_base_ref_counted_t* b) CEF_CALLBACK -> int {
      return Of(b)->Refs >= 1;
    };
    FillMissingMembers(S);  // the derived constructor sets the real members
  }
  static Self* Of(void* p) { return reinterpret_cast<Self*>(p); }
};

// ---------------------------------------------------------------- parameters

struct TParams : TCounted<cef_context_menu_params_t, TParams> {
  // A copy of the caller's point, so the getters still work if the client keeps the parameters
  // after the menu has closed.
  TContextPoint Point;
  TParams();
  // Flags add up: a linked image with nothing selected gives PAGE, FRAME, LINK and MEDIA together.
  int TypeFlags() const {
    int flags = CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME;
    if (!Point.LinkUrl.empty()) flags |= CM_TYPEFLAG_LINK;
    if (!Point.ImageUrl.empty()) flags |= CM_TYPEFLAG_MEDIA;
    if (!Point.SelectionText.empty()) flags |= CM_TYPEFLAG_SELECTION;
    if (Point.Editable) flags |= CM_TYPEFLAG_EDITABLE;
    return flags;
  }
  // On plain page content only select all is offered, with copy added when text is selected. In an
  // editable field every edit command is reported as possible, whatever the selection or clipboard
  // holds.
  int EditFlags() const {
    if (!Point.Editable)
      return Point.SelectionText.empty() ? CM_EDITFLAG_CAN_SELECT_ALL
                                         : CM_EDITFLAG_CAN_COPY | CM_EDITFLAG_CAN_SELECT_ALL;
    // Reached for editable fields only.
    return CM_EDITFLAG_CAN_UNDO | CM_EDITFLAG_CAN_REDO | CM_EDITFLAG_CAN_CUT |
           CM_EDITFLAG_CAN_COPY | CM_EDITFLAG_CAN_PASTE | CM_EDITFLAG_CAN_DELETE |
           CM_EDITFLAG_CAN_SELECT_ALL;
  }
};

TParams* P(cef_context_menu_params_t* self) { return TParams::Of(self); }

TParams::TParams() {
  S.get_xcoord = [](cef_context_menu_params_t* s) CEF_CALLBACK { return P(s)->Point.X; };
  S.get_ycoord = [](cef_context_menu_params_t* s) CEF_CALLBACK { return P(s)->Point.Y; };
  S.get_type_flags = [](cef_context_menu_params_t* s) CEF_CALLBACK {
    return static_cast<cef_context_menu_type_flags_t>(P(s)->TypeFlags());
  };
  // The string getters return a fresh string that the caller frees.
  S.get_link_url = [](cef_context_menu_params_t* s) CEF_CALLBACK {
    return UserFreeOf(P(s)->Point.LinkUrl);
  };
  S.get_unfiltered_link_url = S.get_link_url;
  S.get_source_url = [](cef_context_menu_params_t* s) CEF_CALLBACK {
    return UserFreeOf(P(s)->Point.ImageUrl);
  };
  // An image is known by its address alone: has_image_contents, get_media_type and the MEDIA flag
  // all test the same field, so they agree with each other.
  S.has_image_contents = [](cef_context_menu_params_t* s) CEF_CALLBACK {
    return P(s)->Point.ImageUrl.empty() ? 0 : 1;
  };
  S.get_title_text = [](cef_context_menu_params_t*) CEF_CALLBACK { return UserFreeOf(L""); };
  S.get_page_url = [](cef_context_menu_params_t* s) CEF_CALLBACK {
    return UserFreeOf(P(s)->Point.PageUrl);
  };
  S.get_frame_url = [](cef_context_menu_params_t* s) CEF_CALLBACK {
    return UserFreeOf(P(s)->Point.FrameUrl);
  };
  S.get_frame_charset = [](cef_context_menu_params_t*) CEF_CALLBACK { return UserFreeOf(L"UTF-8"); };
  S.get_media_type = [](cef_context_menu_params_t* s) CEF_CALLBACK {
    return P(s)->Point.ImageUrl.empty() ? CM_MEDIATYPE_NONE : CM_MEDIATYPE_IMAGE;
  };
  S.get_media_state_flags = [](cef_context_menu_params_t*) CEF_CALLBACK {
    return CM_MEDIAFLAG_NONE;
  };
  S.get_selection_text = [](cef_context_menu_params_t* s) CEF_CALLBACK {
    return UserFreeOf(P(s)->Point.SelectionText);
  };
  S.get_misspelled_word = [](cef_context_menu_params_t*) CEF_CALLBACK { return UserFreeOf(L""); };
  S.get_dictionary_suggestions = [](cef_context_menu_params_t*, cef_string_list_t) CEF_CALLBACK {
    return 0;
  };
  S.is_editable = [](cef_context_menu_params_t* s) CEF_CALLBACK {
    return P(s)->Point.Editable ? 1 : 0;
  };
  S.is_spell_check_enabled = [](cef_context_menu_params_t*) CEF_CALLBACK { return 0; };
  S.get_edit_state_flags = [](cef_context_menu_params_t* s) CEF_CALLBACK {
    return static_cast<cef_context_menu_edit_state_flags_t>(P(s)->EditFlags());
  };
  S.is_custom_menu = [](cef_context_menu_params_t*) CEF_CALLBACK { return 0; };
  S.is_pepper_menu = [](cef_context_menu_params_t*) CEF_CALLBACK { return 0; };
}

// ---------------------------------------------------------------- menu model

struct TItem {
  // Stays -1 for separators, which carry no command.
  int CommandId = -1;
  cef_menu_item_type_t Type = MENUITEMTYPE_COMMAND;
  std::wstring Label;
  // Set for radio items; -1 means no group.
  int GroupId = -1;
  bool Visible = true, Enabled = true, Checked = false;
};

// A flat menu (no sub-menus, accelerators, colours or fonts).
struct TModel : TCounted<cef_menu_model_t, TModel> {
  std::vector<TItem> Items;
  TModel();
  // With the same id on two items the first one is found. The -1 for a missing id is an index that
  // At rejects, so the members that take an id can pass the result on to their index twin without
  // a check.
  int Find(int commandId) const {
    for (size_t i = 0; i < Items.size(); ++i)
      if (Items[i].CommandId == commandId) return static_cast<int>(i);
    return -1;
  }
  // The pointer is good only until Items next changes, since an insertion or removal may move the
  // items.
  TItem* At(int index) {
    return index >= 0 && index < static_cast<int>(Items.size()) ? &Items[static_cast<size_t>(index)]
                                                                 : nullptr;
  }
  // An index equal to the size is allowed and appends: a menu of 3 items takes 0 to 3. Anything
  // else returns 0 and leaves the menu as it was; the results 1 and 0 go straight back to the
  // client.
  int Insert(int index, TItem item) {
    if (index < 0 || index > static_cast<int>(Items.size())) return 0;
    Items.insert(Items.begin() + index, std::move(item));
    return 1;
  }
  int Add(TItem item) { return Insert(static_cast<int>(Items.size()), std::move(item)); }
};

TModel* M(cef_menu_model_t* self) { return TModel::Of(self); }
// The label is turned into the item's own text, so the client's string is not needed afterwards.
TItem Item(int id, cef_menu_item_type_t type, const cef_string_t* label, int group = -1) {
  TItem item;
  item.CommandId = id;
  item.Type = type;
  item.Label = TextOf(label);
  item.GroupId = group;
  return item;
}
TItem Separator() {
  TItem item;
  item.Type = MENUITEMTYPE_SEPARATOR;
  return item;
}

TModel::TModel() {
  using M_t = cef_menu_model_t;
  // In the members below, those ending in _at take an index and hold the logic; their twins take a
  // command id, look it up with Find and call the _at member through the table. A bad index and an
  // unknown id thus fail alike: 0 from setters, and 0, -1, an empty label or MENUITEMTYPE_NONE
  // from getters.
  S.is_sub_menu = [](M_t*) CEF_CALLBACK { return 0; };
  S.clear = [](M_t* s) CEF_CALLBACK {
    M(s)->Items.clear();
    return 1;
  };
  S.get_count = [](M_t* s) CEF_CALLBACK { return static_cast<int>(M(s)->Items.size()); };
  S.add_separator = [](M_t* s) CEF_CALLBACK { return M(s)->Add(Separator()); };
  S.add_item = [](M_t* s, int id, const cef_string_t* l) CEF_CALLBACK {
    return M(s)->Add(Item(id, MENUITEMTYPE_COMMAND, l));
  };
  S.add_check_item = [](M_t* s, int id, const cef_string_t* l) CEF_CALLBACK {
    return M(s)->Add(Item(id, MENUITEMTYPE_CHECK, l));
  };
  S.add_radio_item = [](M_t* s, int id, const cef_string_t* l, int g) CEF_CALLBACK {
    return M(s)->Add(Item(id, MENUITEMTYPE_RADIO, l, g));
  };
  // Null tells the client that no sub-menu was made, as the menu is flat.
  S.add_sub_menu = [](M_t*, int, const cef_string_t*) CEF_CALLBACK -> M_t* { return nullptr; };
  S.insert_separator_at = [](M_t* s, int i) CEF_CALLBACK { return M(s)->Insert(i, Separator()); };
  S.insert_item_at = [](M_t* s, int i, int id, const cef_string_t* l) CEF_CALLBACK {
    return M(s)->Insert(i, Item(id, MENUITEMTYPE_COMMAND, l));
  };
  S.insert_check_item_at = [](M_t* s, int i, int id, const cef_string_t* l) CEF_CALLBACK {
    return M(s)->Insert(i, Item(id, MENUITEMTYPE_CHECK, l));
  };
  S.insert_radio_item_at = [](M_t* s, int i, int id, const cef_string_t* l, int g) CEF_CALLBACK {
    return M(s)->Insert(i, Item(id, MENUITEMTYPE_RADIO, l, g));
  };
  S.insert_sub_menu_at = [](M_t*, int, int, const cef_string_t*) CEF_CALLBACK -> M_t* {
    return nullptr;
  };
  // The index is checked through At before the iterator is formed; erasing outside the vector
  // would be undefined.
  S.remove_at = [](M_t* s, int i) CEF_CALLBACK {
    if (!M(s)->At(i)) return 0;
    M(s)->Items.erase(M(s)->Items.begin() + i);
    return 1;
  };
  S.remove = [](M_t* s, int id) CEF_CALLBACK { return s->remove_at(s, M(s)->Find(id)); };
  S.get_index_of = [](M_t* s, int id) CEF_CALLBACK { return M(s)->Find(id); };
  S.get_command_id_at = [](M_t* s, int i) CEF_CALLBACK {
    TItem* item = M(s)->At(i);
    return item ? item->CommandId : -1;
  };
  // Later lookups by id go by the new value.
  S.set_command_id_at = [](M_t* s, int i, int id) CEF_CALLBACK {
    TItem* item = M(s)->At(i);
    if (item) item->CommandId = id;
    return item ? 1 : 0;
  };
  // The conditional makes a temporary wstring in both cases, from which the returned string is
  // built.
  S.get_label_at = [](M_t* s, int i) CEF_CALLBACK {
    TItem* item = M(s)->At(i);
    return UserFreeOf(item ? item->Label : L"");
  };
  S.get_label = [](M_t* s, int id) CEF_CALLBACK { return s->get_label_at(s, M(s)->Find(id)); };
  S.set_label_at = [](M_t* s, int i, const cef_string_t* l) CEF_CALLBACK {
    TItem* item = M(s)->At(i);
    if (item) item->Label = TextOf(l);
    return item ? 1 : 0;
  };
  S.set_label = [](M_t* s, int id, const cef_string_t* l) CEF_CALLBACK {
    return s->set_label_at(s, M(s)->Find(id), l);
  };
  S.get_type_at = [](M_t* s, int i) CEF_CALLBACK {
    TItem* item = M(s)->At(i);
    return item ? item->Type : MENUITEMTYPE_NONE;
  };
  S.get_type = [](M_t* s, int id) CEF_CALLBACK { return s->get_type_at(s, M(s)->Find(id)); };
  S.get_group_id_at = [](M_t* s, int i) CEF_CALLBACK {
    TItem* item = M(s)->At(i);
    return item ? item->GroupId : -1;
  };
  S.get_group_id = [](M_t* s, int id) CEF_CALLBACK { return s->get_group_id_at(s, M(s)->Find(id)); };
  S.set_group_id_at = [](M_t* s, int i, int g) CEF_CALLBACK {
    TItem* item = M(s)->At(i);
    if (item) item->GroupId = g;
    return item ? 1 : 0;
  };
  S.set_group_id = [](M_t* s, int id, int g) CEF_CALLBACK {
    return s->set_group_id_at(s, M(s)->Find(id), g);
  };
  S.get_sub_menu = [](M_t*, int) CEF_CALLBACK -> M_t* { return nullptr; };
  S.get_sub_menu_at = [](M_t*, int) CEF_CALLBACK -> M_t* { return nullptr; };
  // 0 means hidden or not there; get_index_of tells the two apart. The enabled and checked getters
  // behave the same way.
  S.is_visible_at = [](M_t* s, int i) CEF_CALLBACK {
    TItem* item = M(s)->At(i);
    return item && item->Visible ? 1 : 0;
  };
  S.is_visible = [](M_t* s, int id) CEF_CALLBACK { return s->is_visible_at(s, M(s)->Find(id)); };
  S.set_visible_at = [](M_t* s, int i, int v) CEF_CALLBACK {
    TItem* item = M(s)->At(i);
    if (item) item->Visible = v != 0;
    return item ? 1 : 0;
  };
  S.set_visible = [](M_t* s, int id, int v) CEF_CALLBACK {
    return s->set_visible_at(s, M(s)->Find(id), v);
  };
  S.is_enabled_at = [](M_t* s, int i) CEF_CALLBACK {
    TItem* item = M(s)->At(i);
    return item && item->Enabled ? 1 : 0;
  };
  S.is_enabled = [](M_t* s, int id) CEF_CALLBACK { return s->is_enabled_at(s, M(s)->Find(id)); };
  S.set_enabled_at = [](M_t* s, int i, int v) CEF_CALLBACK {
    TItem* item = M(s)->At(i);
    if (item) item->Enabled = v != 0;
    return item ? 1 : 0;
  };
  S.set_enabled = [](M_t* s, int id, int v) CEF_CALLBACK {
    return s->set_enabled_at(s, M(s)->Find(id), v);
  };
  S.is_checked_at = [](M_t* s, int i) CEF_CALLBACK {
    TItem* item = M(s)->At(i);
    return item && item->Checked ? 1 : 0;
  };
  S.is_checked = [](M_t* s, int id) CEF_CALLBACK { return s->is_checked_at(s, M(s)->Find(id)); };
  S.set_checked_at = [](M_t* s, int i, int v) CEF_CALLBACK {
    TItem* item = M(s)->At(i);
    if (item) item->Checked = v != 0;
    return item ? 1 : 0;
  };
  S.set_checked = [](M_t* s, int id, int v) CEF_CALLBACK {
    return s->set_checked_at(s, M(s)->Find(id), v);
  };
  // No accelerators, colours or fonts in these menus.
  S.has_accelerator = [](M_t*, int) CEF_CALLBACK { return 0; };
  S.has_accelerator_at = [](M_t*, int) CEF_CALLBACK { return 0; };
  S.set_accelerator = [](M_t*, int, int, int, int, int) CEF_CALLBACK { return 0; };
  S.set_accelerator_at = [](M_t*, int, int, int, int, int) CEF_CALLBACK { return 0; };
  S.remove_accelerator = [](M_t*, int) CEF_CALLBACK { return 0; };
  S.remove_accelerator_at = [](M_t*, int) CEF_CALLBACK { return 0; };
  S.get_accelerator = [](M_t*, int, int*, int*, int*, int*) CEF_CALLBACK { return 0; };
  S.get_accelerator_at = [](M_t*, int, int*, int*, int*, int*) CEF_CALLBACK { return 0; };
  S.set_color = [](M_t*, int, cef_menu_color_type_t, cef_color_t) CEF_CALLBACK { return 0; };
  S.set_color_at = [](M_t*, int, cef_menu_color_type_t, cef_color_t) CEF_CALLBACK { return 0; };
  S.get_color = [](M_t*, int, cef_menu_color_type_t, cef_color_t*) CEF_CALLBACK { return 0; };
  S.get_color_at = [](M_t*, int, cef_menu_color_type_t, cef_color_t*) CEF_CALLBACK { return 0; };
  S.set_font_list = [](M_t*, int, const cef_string_t*) CEF_CALLBACK { return 0; };
  S.set_font_list_at = [](M_t*, int, const cef_string_t*) CEF_CALLBACK { return 0; };
}

// A disabled command stays in the menu and is shown grey, so the layout does not depend on the
// state.
void AddDefault(TModel& model, int id, const wchar_t* label, bool enabled = true) {
  TItem item;
  item.CommandId = id;
  item.Label = label;
  item.Enabled = enabled;
  model.Add(item);
}

// The engine's own menu for what lies under the point.
void FillDefaultModel(TModel& model, const TContextPoint& point, bool canBack, bool canForward) {
  // The tests run from the most specific case down, and the first match decides. Text selected
  // inside an input field therefore gets the nine-entry edit menu, not the single Copy entry for
  // selected page text. A link or an image does not change the menu.
  if (point.Editable) {
    AddDefault(model, MENU_ID_UNDO, L"&Undo");
    AddDefault(model, MENU_ID_REDO, L"&Redo");
    model.Add(Separator());
    AddDefault(model, MENU_ID_CUT, L"Cu&t");
    AddDefault(model, MENU_ID_COPY, L"&Copy");
    AddDefault(model, MENU_ID_PASTE, L"&Paste");
    AddDefault(model, MENU_ID_DELETE, L"&Delete");
    model.Add(Separator());
    AddDefault(model, MENU_ID_SELECT_ALL, L"Select &all");
    return;
  }
  if (!point.SelectionText.empty()) {
    AddDefault(model, MENU_ID_COPY, L"&Copy");
    return;
  }
  // On a page with no history and nothing selected this gives Back and Forward in grey, then
  // Reload, a separator and Select all.
  AddDefault(model, MENU_ID_BACK, L"&Back", canBack);
  AddDefault(model, MENU_ID_FORWARD, L"&Forward", canForward);
  AddDefault(model, MENU_ID_RELOAD, L"Re&load");
  model.Add(Separator());
  AddDefault(model, MENU_ID_SELECT_ALL, L"Select &all");
}

// ---------------------------------------------------------------- run callback

struct TRunCallback : TCounted<cef_run_context_menu_callback_t, TRunCallback> {
  // Holds the references that RunContextMenu took for the client's answer, and gives them back
  // when it runs.
  std::function<void(int)> OnDone;  // the command id, or 0 when cancelled
  bool Done = false;
  TRunCallback() {
    S.cont = [](cef_run_context_menu_callback_t* s, int id, cef_event_flags_t) CEF_CALLBACK {
      Of(s)->Finish(id);
    };
    S.cancel = [](cef_run_context_menu_callback_t* s) CEF_CALLBACK { Of(s)->Finish(0); };
  }
  // The single way out for cont and cancel. Only the first call counts, so a client that calls
  // both, or one of them twice, causes one command at most.
  void Finish(int id) {
    if (Done) return;
    // Set before the call below, so that a handler which comes back here from within it does
    // nothing.
    Done = true;
    if (OnDone) OnDone(id);
    // Drops the closure with what it captured; the client may keep the callback object itself for
    // longer.
    OnDone = nullptr;
  }
};

// The menu as a Win32 pop-up menu at the point; the chosen id or 0.
int ShowPopupMenu(HWND window, const TModel& model, int x, int y) {
  // Blocks until the user has chosen or dismissed the menu, as TrackPopupMenu runs its own message
  // loop. The result 0 stands for dismissal as well as for a failure to create or show the menu.
  HMENU menu = CreatePopupMenu();
  if (!menu) return 0;
  for (const TItem& item : model.Items) {
    // Hidden items are left out of the Win32 menu but stay in the model, so indexes in the two can
    // differ. This does no harm because the choice comes back as a command id.
    if (!item.Visible) continue;
    if (item.Type == MENUITEMTYPE_SEPARATOR) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT flags = MF_STRING;
    if (!item.Enabled) flags |= MF_GRAYED;
    // Check and radio items look the same here: both show a check mark when set.
    if (item.Checked) flags |= MF_CHECKED;
    AppendMenuW(menu, flags, static_cast<UINT_PTR>(item.CommandId), item.Label.c_str());
  }
  // The point is relative to the window's client area and TrackPopupMenu wants screen coordinates.
  // With the client area at (100, 50), the point (20, 30) becomes (120, 80).
  POINT p = {x, y};
  ClientToScreen(window, &p);
  // TPM_RETURNCMD makes the call return the chosen id; TPM_NONOTIFY keeps the menu's messages from
  // the window, so the choice is handled in one place only.
  const int chosen = static_cast<int>(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, p.x, p.y, 0, window, nullptr));
  DestroyMenu(menu);
  return chosen;
}

}  // namespace

// The script is one expression that yields a JSON string, with both numbers passed in as
// arguments. elementFromPoint gives null outside the viewport, hence the checks of e. closest
// climbs to the enclosing link, so an image inside a link fills both link and image. The double
// negation makes editable a real boolean even when no element was hit, and String() turns the
// selection object into its text; ParseContextPoint reads them as those types.
std::string ContextPointScript(int x, int y) {
  return "(function(x,y){var e=document.elementFromPoint(x,y);"
         "var a=e&&e.closest?e.closest('a[href]'):null;"
         "var ed=!!(e&&(e.isContentEditable||/^(INPUT|TEXTAREA)$/.test(e.tagName)));"
         "return JSON.stringify({link:a?a.href:'',image:e&&e.tagName=='IMG'?e.src:'',"
         "selection:String(window.getSelection()),page:location.href,frame:location.href,"
         "editable:ed});})(" +
         std::to_string(x) + "," + std::to_string(y) + ")";
}

// Fills what the script found; X and Y are not in the JSON and stay as the caller set them. On
// false the point is unchanged. Missing keys give empty texts and false.
bool ParseContextPoint(const std::string& jsonText, TContextPoint& point) {
  // The last argument turns exceptions off: bad JSON gives a discarded value, which is not an
  // object and so fails the next test.
  const json j = json::parse(jsonText, nullptr, false);
  if (!j.is_object()) return false;
  point.LinkUrl = WideOf(j.value("link", ""));
  point.ImageUrl = WideOf(j.value("image", ""));
  point.SelectionText = WideOf(j.value("selection", ""));
  point.PageUrl = WideOf(j.value("page", ""));
  point.FrameUrl = WideOf(j.value("frame", ""));
  point.Editable = j.value("editable", false);
  return true;
}

// The client's callback may answer long after this function has returned, so what the end of the
// menu needs is captured by value or held by reference counts. With the Win32 menu everything is
// finished on return.
void RunContextMenu(cef_client_t* client, cef_browser_t* browser, cef_frame_t* frame, HWND window,
                    const TContextPoint& point, const std::function<void(int)>& builtIn) {
  cef_context_menu_handler_t* handler =
      client && client->get_context_menu_handler ? client->get_context_menu_handler(client)
                                                 : nullptr;
  // Parameters and model start with one reference each, held by this function until its end.
  auto* params = new TParams;
  params->Point = point;
  auto* model = new TModel;
  // Filled before the client is asked, so on_before_context_menu can add to, change or clear the
  // default entries.
  FillDefaultModel(*model, point, browser->can_go_back(browser) != 0,
                   browser->can_go_forward(browser) != 0);
  if (handler && handler->on_before_context_menu)
    handler->on_before_context_menu(handler, Shared(browser), Shared(frame), Shared(&params->S),
                                    Shared(&model->S));
  // The command, then the dismissal, once.
  auto finish = [handler, browser, frame, params, builtIn](int id) {
    // Only a positive id is a command; 0 goes straight to the dismissal. The built-in action runs
    // when the client has not handled the command itself, and builtIn is captured as a copy
    // because the caller's function may be gone by then.
    if (id > 0) {
      int handled = 0;
      if (handler && handler->on_context_menu_command)
        handled = handler->on_context_menu_command(handler, Shared(browser), Shared(frame),
                                                   Shared(&params->S), id, EVENTFLAG_NONE);
      if (!handled && builtIn) builtIn(id);
    }
    // Comes after the command, and also when nothing was chosen, so the client hears of the end in
    // both cases.
    if (handler && handler->on_context_menu_dismissed)
      handler->on_context_menu_dismissed(handler, Shared(browser), Shared(frame));
  };
  bool custom = false;
  // A model the client has emptied means no menu at all: neither the client nor Win32 is asked to
  // show one.
  if (handler && handler->run_context_menu && !model->Items.empty()) {
    auto* callback = new TRunCallback;
    // These four references belong to OnDone and keep the objects alive until the client answers.
    // They are taken before the call because the client may answer from inside run_context_menu.
    AddRefOf(handler);
    AddRefOf(browser);
    AddRefOf(frame);
    AddRefOf(&params->S);
    callback->OnDone = [finish, handler, browser, frame, params](int id) {
      // The references are released only after finish, which still uses all four objects.
      finish(id);
      ReleaseOf(&params->S);
      ReleaseOf(frame);
      ReleaseOf(browser);
      ReleaseOf(handler);
    };
    custom = handler->run_context_menu(handler, Shared(browser), Shared(frame),
                                       Shared(&params->S), Shared(&model->S),
                                       Shared(&callback->S)) != 0;
    if (!custom) {
      // Not shown by the client: the references for its callback go back.
      callback->OnDone = nullptr;
      // Mirrors the four AddRefOf calls above; a reference added there needs its release both here
      // and in OnDone.
      ReleaseOf(&params->S);
      ReleaseOf(frame);
      ReleaseOf(browser);
      ReleaseOf(handler);
    }
    // Gives up our own reference; a client that shows the menu itself keeps the callback alive
    // through the one it was passed.
    ReleaseOf(&callback->S);
  }
  // Runs finish here only if the client did not take over; otherwise OnDone does it. An emptied
  // menu is finished with 0, which sends just the dismissal.
  if (!custom) finish(model->Items.empty() ? 0 : ShowPopupMenu(window, *model, point.X, point.Y));
  ReleaseOf(&model->S);
  ReleaseOf(&params->S);
  // Returns the reference that came with get_context_menu_handler. A pending client menu still has
  // the one taken for OnDone.
  ReleaseOf(handler);
}

}  // namespace standin
