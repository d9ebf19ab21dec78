// CEFAPITypes: the plain types of the engine's C interface (libcef.dll,
// version 87.1.14, 32-bit Windows build): basic numbers, the UTF-16 string
// record and its list and map handles, time, the reference-counting headers,
// the enumerations and the records the interface passes by value or address.
//
// Every record here has the engine's own layout; the sizes the program
// relies on are checked at the end. Enumerations are 4 bytes as in C (those
// holding values above INT_MAX are unsigned, as C makes them).
//
// Calling conventions: the engine's exported functions are cdecl; every
// function pointer inside an engine structure is CEF_CALLBACK (__stdcall on
// 32-bit Windows); the release routine of a string record is cdecl.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

// Under __stdcall the callee pops the arguments, under cdecl the caller does. A function stored in
// an engine structure without this macro would leave the stack pointer wrong on 32-bit Windows.
#define CEF_CALLBACK __stdcall

using char16 = wchar_t;  // UTF-16 code unit: wchar_t is 16 bits on Windows
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = long long;
using uint64 = unsigned long long;
// The engine's time_t (seconds since 1970) is 64 bits; the table writes int64.

// ---------------------------------------------------------------- strings

struct cef_string_wide_t {
  wchar_t* str;
  size_t length;
  void (*dtor)(wchar_t* str);
};

// length counts bytes here, not characters: a text of the single letter U+00E9 takes two bytes and
// has length 2.
struct cef_string_utf8_t {
  char* str;
  size_t length;
  void (*dtor)(char* str);
};

// A zero-filled record is an empty string. Assigning one record to another copies the pointer and
// the routine but not the text, so just one of the two may go on to call dtor; otherwise the text
// is freed twice.
struct cef_string_utf16_t {
  char16* str;
  // Counted in UTF-16 units, not bytes: "abc" has length 3 and takes 6 bytes, and a character
  // stored as a surrogate pair counts as 2.
  size_t length;
  void (*dtor)(char16* str);  // null: the record does not own str
};

// The engine is built with UTF-16 strings.
using cef_string_t = cef_string_utf16_t;
using cef_char_t = char16;

// A string record that the receiver frees with the user-free routine.
using cef_string_userfree_wide_t = cef_string_wide_t*;
using cef_string_userfree_utf8_t = cef_string_utf8_t*;
using cef_string_userfree_utf16_t = cef_string_utf16_t*;
using cef_string_userfree_t = cef_string_userfree_utf16_t;

// Opaque handles of the engine's string containers.
using cef_string_list_t = void*;
using cef_string_map_t = void*;
using cef_string_multimap_t = void*;

// ---------------------------------------------------------------- time and threads

// A calendar time (UTC unless a caller says otherwise).
struct cef_time_t {
  // The full year, where tm_year of the C library counts from 1900; month differs too, as tm_mon
  // starts at 0. Converting March 2021 to struct tm turns 2021 and 3 into 121 and 2.
  int year;          // e.g. 2021
  int month;         // 1 = January
  // The members run in the order of Win32's SYSTEMTIME but are 4-byte ints instead of 2-byte
  // words, so the two records are converted member by member, not copied as memory.
  int day_of_week;   // 0 = Sunday
  int day_of_month;  // 1 based
  int hour;
  int minute;
  int second;
  int millisecond;
};

using cef_platform_thread_id_t = DWORD;
using cef_platform_thread_handle_t = DWORD;

// ---------------------------------------------------------------- Windows specifics

using cef_cursor_handle_t = HCURSOR;
using cef_event_handle_t = MSG*;
using cef_window_handle_t = HWND;

struct cef_main_args_t {
  HINSTANCE instance;
};

// ---------------------------------------------------------------- object headers

// First member of every reference-counted engine structure.
struct cef_base_ref_counted_t {
  // Set by whoever fills the structure. A structure that adds two function pointers to this
  // 20-byte header stores 28 on 32-bit Windows, not 20.
  size_t size;  // size of the whole structure in bytes
  // As first member the header shares the address of the structure around it. A pointer to the
  // outer structure can therefore be passed as self, and a callback can cast self back to the
  // outer type.
  void(CEF_CALLBACK* add_ref)(cef_base_ref_counted_t* self);
  // After a result of 1 the caller must not touch the structure again; 0 means that other
  // references still keep it alive.
  int(CEF_CALLBACK* release)(cef_base_ref_counted_t* self);  // 1 when freed
  // Tells a holder whether it is the sole owner: with a count of 2 this gives 0, while
  // has_at_least_one_ref gives 1.
  int(CEF_CALLBACK* has_one_ref)(cef_base_ref_counted_t* self);
  int(CEF_CALLBACK* has_at_least_one_ref)(cef_base_ref_counted_t* self);
};

// First member of the engine structures that are owned by one side only.
struct cef_base_scoped_t {
  size_t size;
  // Destroys the structure. There is no count, so the owning side calls this once and no pointer
  // to the structure may be used afterwards.
  void(CEF_CALLBACK* del)(cef_base_scoped_t* self);
};

// ---------------------------------------------------------------- enumerations and records

using cef_color_t = uint32;

// Larger values are more serious, so as a setting the value is a threshold: at LOGSEVERITY_WARNING
// (3) an error (4) is logged and an info message (2) is dropped.
enum cef_log_severity_t : int {
  LOGSEVERITY_DEFAULT = 0,
  LOGSEVERITY_VERBOSE = 1,
  // Shares its value with LOGSEVERITY_VERBOSE, so a switch cannot have a case for each of the two
  // names.
  LOGSEVERITY_DEBUG = 1,
  LOGSEVERITY_INFO = 2,
  LOGSEVERITY_WARNING = 3,
  LOGSEVERITY_ERROR = 4,
  LOGSEVERITY_FATAL = 5,
  LOGSEVERITY_DISABLE = 99,
};

// Three states instead of a bool, so that a zero-filled record leaves the choice to the engine.
// Switching a feature off takes STATE_DISABLED (2), not 0.
enum cef_state_t : int {
  STATE_DEFAULT = 0,
  STATE_ENABLED = 1,
  STATE_DISABLED = 2,
};

// Process-wide options handed to the engine when it starts. The engine reads members by offset, so
// their order and widths are fixed: one int inserted here would shift all that follow it. Filling
// starts from a zeroed record, which makes the strings empty and the switches 0.
struct cef_settings_t {
  // Holds sizeof(cef_settings_t). Zeroing the record clears this member as well, so it is set
  // after that step.
  size_t             size;
  int                no_sandbox;
  // The program started for the engine's helper processes. When it is empty the engine starts the
  // main executable again, which then has to recognise such a start before it does its normal
  // work.
  cef_string_t       browser_subprocess_path;
  cef_string_t       framework_dir_path;
  cef_string_t       main_bundle_path;
  int                chrome_runtime;
  // With 1 the engine runs its UI thread apart from the program's main thread, so callbacks of
  // that thread do not arrive on the main one. external_message_pump is a different scheme, in
  // which the program schedules the engine's work on its own loop.
  int                multi_threaded_message_loop;
  int                external_message_pump;
  // Must be on before browsers without a window can be created; the member of the same name in
  // cef_window_info_t then chooses it for a single browser.
  int                windowless_rendering_enabled;
  int                command_line_args_disabled;
  // Empty means that browsing data stays in memory. If root_cache_path is set as well, this path
  // has to be equal to it or lie beneath it.
  cef_string_t       cache_path;
  cef_string_t       root_cache_path;
  cef_string_t       user_data_path;
  // Needs a cache_path to have an effect, since session cookies can outlive the process only on
  // disk.
  int                persist_session_cookies;
  int                persist_user_preferences;
  cef_string_t       user_agent;
  cef_string_t       product_version;
  cef_string_t       locale;
  cef_string_t       log_file;
  cef_log_severity_t log_severity;
  cef_string_t       javascript_flags;
  cef_string_t       resources_dir_path;
  cef_string_t       locales_dir_path;
  int                pack_loading_disabled;
  int                remote_debugging_port;
  int                uncaught_exception_stack_size;
  int                ignore_certificate_errors;
  // ARGB with alpha in the top byte: 0xFFFFFFFF is opaque white, whereas 0x00FFFFFF has alpha 0
  // and is transparent.
  cef_color_t        background_color;
  cef_string_t       accept_language_list;
  cef_string_t       application_client_id_for_file_scanning;
};

// Settings of one request context, through which browsers share cookies and cache. The members
// bear names known from cef_settings_t but sit at other offsets, so values are carried over one at
// a time.
struct cef_request_context_settings_t {
  size_t       size;
  cef_string_t cache_path;
  int          persist_session_cookies;
  int          persist_user_preferences;
  int          ignore_certificate_errors;
  cef_string_t accept_language_list;
};

// Options of a single browser. Empty strings, zero font sizes and STATE_DEFAULT leave the matter
// to the engine, so a zeroed record needs just its size set to be usable.
struct cef_browser_settings_t {
  size_t       size;
  // Frames per second for a windowless browser; one with a window does not use it.
  int          windowless_frame_rate;
  cef_string_t standard_font_family;
  cef_string_t fixed_font_family;
  cef_string_t serif_font_family;
  cef_string_t sans_serif_font_family;
  cef_string_t cursive_font_family;
  cef_string_t fantasy_font_family;
  int          default_font_size;
  int          default_fixed_font_size;
  int          minimum_font_size;
  int          minimum_logical_font_size;
  cef_string_t default_encoding;
  cef_state_t  remote_fonts;
  cef_state_t  javascript;
  cef_state_t  javascript_close_windows;
  cef_state_t  javascript_access_clipboard;
  cef_state_t  javascript_dom_paste;
  cef_state_t  plugins;
  cef_state_t  universal_access_from_file_urls;
  cef_state_t  file_access_from_file_urls;
  cef_state_t  web_security;
  cef_state_t  image_loading;
  cef_state_t  image_shrink_standalone_to_fit;
  cef_state_t  text_area_resize;
  cef_state_t  tab_to_links;
  cef_state_t  local_storage;
  cef_state_t  databases;
  cef_state_t  application_cache;
  cef_state_t  webgl;
  cef_color_t  background_color;
  cef_string_t accept_language_list;
};

// Zero cancels, so a handler that returns 0 stops the request. RV_CONTINUE_ASYNC holds the request
// until the callback given to the handler is called.
enum cef_return_value_t : int {
  RV_CANCEL = 0,
  RV_CONTINUE = 1,
  RV_CONTINUE_ASYNC = 2,
};

// spec holds the whole URL and the other members its pieces. The port is text too, so a URL that
// names no port leaves an empty string here and not a number 0.
struct cef_urlparts_t {
  cef_string_t spec;
  cef_string_t scheme;
  cef_string_t username;
  cef_string_t password;
  cef_string_t host;
  cef_string_t port;
  cef_string_t origin;
  cef_string_t path;
  cef_string_t query;
  cef_string_t fragment;
};

// Medium is 0 and low is negative, so a zero-filled cookie has medium priority.
enum cef_cookie_priority_t : int {
  CEF_COOKIE_PRIORITY_LOW = -1,
  CEF_COOKIE_PRIORITY_MEDIUM = 0,
  CEF_COOKIE_PRIORITY_HIGH = 1,
};

// UNSPECIFIED and NO_RESTRICTION differ: with the first the cookie named no SameSite rule, with
// the second it asked for SameSite=None.
enum cef_cookie_same_site_t : int {
  CEF_COOKIE_SAME_SITE_UNSPECIFIED = 0,
  CEF_COOKIE_SAME_SITE_NO_RESTRICTION = 1,
  CEF_COOKIE_SAME_SITE_LAX_MODE = 2,
  CEF_COOKIE_SAME_SITE_STRICT_MODE = 3,
};

struct cef_cookie_t {
  cef_string_t           name;
  cef_string_t           value;
  cef_string_t           domain;
  cef_string_t           path;
  int                    secure;
  int                    httponly;
  cef_time_t             creation;
  cef_time_t             last_access;
  // Guards expires: with 0 this is a session cookie and the time below has no meaning.
  int                    has_expires;
  cef_time_t             expires;
  cef_cookie_same_site_t same_site;
  cef_cookie_priority_t  priority;
};

// Zero is already a failure, the abnormal exit. No value stands for a normal end, so a zeroed
// variable does not mean success.
enum cef_termination_status_t : int {
  TS_ABNORMAL_TERMINATION = 0,
  TS_PROCESS_WAS_KILLED = 1,
  TS_PROCESS_CRASHED = 2,
  TS_PROCESS_OOM = 3,
};

// The EXE keys follow the running program and the MODULE keys the library that holds the engine's
// code, so they differ when the two lie in different directories.
enum cef_path_key_t : int {
  PK_DIR_CURRENT = 0,
  PK_DIR_EXE = 1,
  PK_DIR_MODULE = 2,
  PK_DIR_TEMP = 3,
  PK_FILE_EXE = 4,
  PK_FILE_MODULE = 5,
  PK_LOCAL_APP_DATA = 6,
  PK_USER_DATA = 7,
  PK_DIR_RESOURCES = 8,
};

enum cef_storage_type_t : int {
  ST_LOCALSTORAGE = 0,
  ST_SESSIONSTORAGE = 1,
};

// Names just the success value. The engine's failures are negative numbers, which the enum can
// hold unnamed because its underlying type is fixed as int. A test for failure is therefore a
// comparison with ERR_NONE.
enum cef_errorcode_t : int {
  ERR_NONE = 0,
};

// A set of bits: 5 means a wrong name (1) together with an unknown issuer (4). Some bits are no
// fault, such as CERT_STATUS_IS_EV for an extended-validation certificate, so a nonzero status
// alone does not prove an error.
enum cef_cert_status_t : int {
  CERT_STATUS_NONE = 0,
  CERT_STATUS_COMMON_NAME_INVALID = 1,
  CERT_STATUS_DATE_INVALID = 2,
  CERT_STATUS_AUTHORITY_INVALID = 4,
  CERT_STATUS_NO_REVOCATION_MECHANISM = 16,
  CERT_STATUS_UNABLE_TO_CHECK_REVOCATION = 32,
  CERT_STATUS_REVOKED = 64,
  CERT_STATUS_INVALID = 128,
  CERT_STATUS_WEAK_SIGNATURE_ALGORITHM = 0x100,
  CERT_STATUS_NON_UNIQUE_NAME = 0x400,
  CERT_STATUS_WEAK_KEY = 0x800,
  CERT_STATUS_PINNED_KEY_MISSING = 0x2000,
  CERT_STATUS_NAME_CONSTRAINT_VIOLATION = 0x4000,
  CERT_STATUS_VALIDITY_TOO_LONG = 0x8000,
  CERT_STATUS_IS_EV = 0x10000,
  CERT_STATUS_REV_CHECKING_ENABLED = 0x20000,
  CERT_STATUS_SHA1_SIGNATURE_PRESENT = 0x80000,
  CERT_STATUS_CT_COMPLIANCE_FAILED = 0x100000,
};

enum cef_window_open_disposition_t : int {
  WOD_UNKNOWN = 0,
  WOD_CURRENT_TAB = 1,
  WOD_SINGLETON_TAB = 2,
  WOD_NEW_FOREGROUND_TAB = 3,
  WOD_NEW_BACKGROUND_TAB = 4,
  WOD_NEW_POPUP = 5,
  WOD_NEW_WINDOW = 6,
  WOD_SAVE_TO_DISK = 7,
  WOD_OFF_THE_RECORD = 8,
  WOD_IGNORE_ACTION = 9,
};

// Bits that say which operations a drag allows: 17 is copy (1) or move (16). DRAG_OPERATION_EVERY
// sets all 32 bits and would not fit an int, hence the unsigned type.
enum cef_drag_operations_mask_t : uint32 {
  DRAG_OPERATION_NONE = 0,
  DRAG_OPERATION_COPY = 1,
  DRAG_OPERATION_LINK = 2,
  DRAG_OPERATION_GENERIC = 4,
  DRAG_OPERATION_PRIVATE = 8,
  DRAG_OPERATION_MOVE = 16,
  DRAG_OPERATION_DELETE = 32,
  DRAG_OPERATION_EVERY = 0xffffffff,
};

enum cef_text_input_mode_t : int {
  CEF_TEXT_INPUT_MODE_DEFAULT = 0,
  CEF_TEXT_INPUT_MODE_NONE = 1,
  CEF_TEXT_INPUT_MODE_TEXT = 2,
  CEF_TEXT_INPUT_MODE_TEL = 3,
  CEF_TEXT_INPUT_MODE_URL = 4,
  CEF_TEXT_INPUT_MODE_EMAIL = 5,
  CEF_TEXT_INPUT_MODE_NUMERIC = 6,
  CEF_TEXT_INPUT_MODE_DECIMAL = 7,
  CEF_TEXT_INPUT_MODE_SEARCH = 8,
  // Repeats the last mode as an upper bound. A range check uses <=, and a table indexed by mode
  // needs 9 entries.
  CEF_TEXT_INPUT_MODE_MAX = 8,
};

enum cef_v8_accesscontrol_t : int {
  V8_ACCESS_CONTROL_DEFAULT = 0,
  V8_ACCESS_CONTROL_ALL_CAN_READ = 1,
  V8_ACCESS_CONTROL_ALL_CAN_WRITE = 2,
  V8_ACCESS_CONTROL_PROHIBITS_OVERWRITING = 4,
};

// Bits: 3 makes a property read-only and hides it from enumeration, but it can still be deleted
// because 4 is not set.
enum cef_v8_propertyattribute_t : int {
  V8_PROPERTY_ATTRIBUTE_NONE = 0,
  V8_PROPERTY_ATTRIBUTE_READONLY = 1,
  V8_PROPERTY_ATTRIBUTE_DONTENUM = 2,
  V8_PROPERTY_ATTRIBUTE_DONTDELETE = 4,
};

enum cef_postdataelement_type_t : int {
  PDE_TYPE_EMPTY = 0,
  PDE_TYPE_BYTES = 1,
  PDE_TYPE_FILE = 2,
};

// Zero is a real kind, the top-level page, so a zeroed variable cannot stand for an unknown
// resource.
enum cef_resource_type_t : int {
  RT_MAIN_FRAME = 0,
  RT_SUB_FRAME = 1,
  RT_STYLESHEET = 2,
  RT_SCRIPT = 3,
  RT_IMAGE = 4,
  RT_FONT_RESOURCE = 5,
  RT_SUB_RESOURCE = 6,
  RT_OBJECT = 7,
  RT_MEDIA = 8,
  RT_WORKER = 9,
  RT_SHARED_WORKER = 10,
  RT_PREFETCH = 11,
  RT_FAVICON = 12,
  RT_XHR = 13,
  RT_PING = 14,
  RT_SERVICE_WORKER = 15,
  RT_CSP_REPORT = 16,
  RT_PLUGIN_RESOURCE = 17,
};

// The low byte holds one source and the upper bits hold qualifiers. 0x80000001 & TT_SOURCE_MASK
// gives 1, TT_EXPLICIT, and & TT_QUALIFIER_MASK gives 0x80000000, a server redirect. Comparing the
// unmasked value with TT_EXPLICIT would miss this navigation.
enum cef_transition_type_t : uint32 {
  TT_LINK = 0,
  TT_EXPLICIT = 1,
  TT_AUTO_SUBFRAME = 3,
  TT_MANUAL_SUBFRAME = 4,
  TT_FORM_SUBMIT = 7,
  TT_RELOAD = 8,
  TT_SOURCE_MASK = 255,
  TT_BLOCKED_FLAG = 0x800000,
  TT_FORWARD_BACK_FLAG = 0x1000000,
  TT_DIRECT_LOAD_FLAG = 0x2000000,
  TT_CHAIN_START_FLAG = 0x10000000,
  TT_CHAIN_END_FLAG = 0x20000000,
  TT_CLIENT_REDIRECT_FLAG = 0x40000000,
  TT_SERVER_REDIRECT_FLAG = 0x80000000,
  // Joins the client and the server bit, so any nonzero result of an AND with it means a redirect.
  TT_IS_REDIRECT_MASK = 0xc0000000,
  TT_QUALIFIER_MASK = 0xffffff00,
};

// Bits: 33 skips the cache (1) and drops the downloaded data (32). In C++ the | of two enumerators
// is an int, so storing it back in this type takes a cast.
enum cef_urlrequest_flags_t : int {
  UR_FLAG_NONE = 0,
  UR_FLAG_SKIP_CACHE = 1,
  UR_FLAG_ONLY_FROM_CACHE = 2,
  UR_FLAG_DISABLE_CACHE = 4,
  UR_FLAG_ALLOW_STORED_CREDENTIALS = 8,
  UR_FLAG_REPORT_UPLOAD_PROGRESS = 16,
  UR_FLAG_NO_DOWNLOAD_DATA = 32,
  UR_FLAG_NO_RETRY_ON_5XX = 64,
  UR_FLAG_STOP_ON_REDIRECT = 128,
};

enum cef_urlrequest_status_t : int {
  UR_UNKNOWN = 0,
  UR_SUCCESS = 1,
  UR_IO_PENDING = 2,
  UR_CANCELED = 3,
  UR_FAILED = 4,
};

struct cef_point_t {
  int x;
  int y;
};

// Keeps width and height where Win32's RECT keeps right and bottom: 10, 20, 100, 50 here becomes
// 10, 20, 110, 70 there.
struct cef_rect_t {
  int x;
  int y;
  int width;
  int height;
};

struct cef_size_t {
  int width;
  int height;
};

struct cef_range_t {
  int from;
  int to;
};

// The order is top, left, bottom, right. RECT starts with left, so an initialiser written for one
// puts values into the wrong members of the other.
struct cef_insets_t {
  int top;
  int left;
  int bottom;
  int right;
};

// A region with draggable 0 is cut out of the draggable ones, for instance a button inside a title
// bar that the page draws.
struct cef_draggable_region_t {
  cef_rect_t bounds;
  int        draggable;
};

enum cef_process_id_t : int {
  PID_BROWSER = 0,
  PID_RENDERER = 1,
};

// TID_RENDERER belongs to a render process and the other threads to the browser process, so which
// of them can take a task depends on the process the code runs in.
enum cef_thread_id_t : int {
  TID_UI = 0,
  TID_FILE_BACKGROUND = 1,
  // A second name for TID_FILE_BACKGROUND; both mean the same thread.
  TID_FILE = 1,
  TID_FILE_USER_VISIBLE = 2,
  TID_FILE_USER_BLOCKING = 3,
  TID_PROCESS_LAUNCHER = 4,
  TID_IO = 5,
  TID_RENDERER = 6,
};

enum cef_thread_priority_t : int {
  TP_BACKGROUND = 0,
  TP_NORMAL = 1,
  TP_DISPLAY = 2,
  TP_REALTIME_AUDIO = 3,
};

enum cef_message_loop_type_t : int {
  ML_TYPE_DEFAULT = 0,
  ML_TYPE_UI = 1,
  ML_TYPE_IO = 2,
};

enum cef_com_init_mode_t : int {
  COM_INIT_MODE_NONE = 0,
  COM_INIT_MODE_STA = 1,
  COM_INIT_MODE_MTA = 2,
};

// VTYPE_INVALID means that there is no usable value, while VTYPE_NULL is a value in its own right,
// like null in JSON.
enum cef_value_type_t : int {
  VTYPE_INVALID = 0,
  VTYPE_NULL = 1,
  VTYPE_BOOL = 2,
  VTYPE_INT = 3,
  VTYPE_DOUBLE = 4,
  VTYPE_STRING = 5,
  VTYPE_BINARY = 6,
  VTYPE_DICTIONARY = 7,
  VTYPE_LIST = 8,
};

enum cef_jsdialog_type_t : int {
  JSDIALOGTYPE_ALERT = 0,
  JSDIALOGTYPE_CONFIRM = 1,
  JSDIALOGTYPE_PROMPT = 2,
};

struct cef_screen_info_t {
  // 1 stands for 96 DPI, so a screen at 144 DPI has 1.5.
  float      device_scale_factor;
  // Bits per pixel over all components, e.g. 24 when depth_per_component is 8.
  int        depth;
  int        depth_per_component;
  int        is_monochrome;
  cef_rect_t rect;
  // The part of rect left over by the taskbar and similar bars.
  cef_rect_t available_rect;
};

enum cef_menu_id_t : int {
  MENU_ID_BACK = 100,
  MENU_ID_FORWARD = 101,
  MENU_ID_RELOAD = 102,
  MENU_ID_RELOAD_NOCACHE = 103,
  MENU_ID_STOPLOAD = 104,
  MENU_ID_UNDO = 110,
  MENU_ID_REDO = 111,
  MENU_ID_CUT = 112,
  MENU_ID_COPY = 113,
  MENU_ID_PASTE = 114,
  MENU_ID_DELETE = 115,
  MENU_ID_SELECT_ALL = 116,
  MENU_ID_FIND = 130,
  MENU_ID_PRINT = 131,
  MENU_ID_VIEW_SOURCE = 132,
  MENU_ID_SPELLCHECK_SUGGESTION_0 = 200,
  MENU_ID_SPELLCHECK_SUGGESTION_1 = 201,
  MENU_ID_SPELLCHECK_SUGGESTION_2 = 202,
  MENU_ID_SPELLCHECK_SUGGESTION_3 = 203,
  MENU_ID_SPELLCHECK_SUGGESTION_4 = 204,
  // Equal to the fifth suggestion, which closes the range 200 to 204. The index of a suggestion is
  // its id minus 200: 202 has index 2.
  MENU_ID_SPELLCHECK_SUGGESTION_LAST = 204,
  MENU_ID_NO_SPELLING_SUGGESTIONS = 205,
  MENU_ID_ADD_TO_DICTIONARY = 206,
  MENU_ID_CUSTOM_FIRST = 220,
  MENU_ID_CUSTOM_LAST = 250,
  // The program's own commands take ids from here to MENU_ID_USER_LAST, both included, 2001 in
  // all; ids outside this range can collide with the engine's.
  MENU_ID_USER_FIRST = 26500,
  MENU_ID_USER_LAST = 28500,
};

enum cef_mouse_button_type_t : int {
  MBT_LEFT = 0,
  MBT_MIDDLE = 1,
  MBT_RIGHT = 2,
};

struct cef_mouse_event_t {
  int    x;
  int    y;
  // Joined cef_event_flags_t bits: the left button with Shift held is 16 + 2 = 18.
  uint32 modifiers;
};

enum cef_touch_event_type_t : int {
  CEF_TET_RELEASED = 0,
  CEF_TET_PRESSED = 1,
  CEF_TET_MOVED = 2,
  CEF_TET_CANCELLED = 3,
};

enum cef_pointer_type_t : int {
  CEF_POINTER_TYPE_TOUCH = 0,
  CEF_POINTER_TYPE_MOUSE = 1,
  CEF_POINTER_TYPE_PEN = 2,
  CEF_POINTER_TYPE_ERASER = 3,
  CEF_POINTER_TYPE_UNKNOWN = 4,
};

struct cef_touch_event_t {
  // Ties the pressed, moved and released events of one finger together, so fingers that touch at
  // the same time need different ids.
  int                    id;
  float                  x;
  float                  y;
  float                  radius_x;
  float                  radius_y;
  // In radians: a quarter turn is about 1.571, not 90.
  float                  rotation_angle;
  float                  pressure;
  cef_touch_event_type_t type;
  uint32                 modifiers;
  cef_pointer_type_t     pointer_type;
};

// A windowless browser paints its page and an open drop-down list into separate buffers; this
// tells them apart, so that the receiver can draw the list over the page.
enum cef_paint_element_type_t : int {
  PET_VIEW = 0,
  PET_POPUP = 1,
};

enum cef_event_flags_t : int {
  EVENTFLAG_NONE = 0,
  EVENTFLAG_CAPS_LOCK_ON = 1,
  EVENTFLAG_SHIFT_DOWN = 2,
  EVENTFLAG_CONTROL_DOWN = 4,
  EVENTFLAG_ALT_DOWN = 8,
  EVENTFLAG_LEFT_MOUSE_BUTTON = 16,
  EVENTFLAG_MIDDLE_MOUSE_BUTTON = 32,
  EVENTFLAG_RIGHT_MOUSE_BUTTON = 64,
  EVENTFLAG_COMMAND_DOWN = 128,
  EVENTFLAG_NUM_LOCK_ON = 0x100,
  EVENTFLAG_IS_KEY_PAD = 0x200,
  // Tells which of two like keys was pressed, such as left or right Shift; the mouse buttons have
  // their own bits above.
  EVENTFLAG_IS_LEFT = 0x400,
  EVENTFLAG_IS_RIGHT = 0x800,
  EVENTFLAG_ALTGR_DOWN = 0x1000,
};

enum cef_menu_item_type_t : int {
  MENUITEMTYPE_NONE = 0,
  MENUITEMTYPE_COMMAND = 1,
  MENUITEMTYPE_CHECK = 2,
  MENUITEMTYPE_RADIO = 3,
  MENUITEMTYPE_SEPARATOR = 4,
  MENUITEMTYPE_SUBMENU = 5,
};

// Bits, because one click can hit several things at once: an image inside a link sets both 4 and
// 8.
enum cef_context_menu_type_flags_t : int {
  CM_TYPEFLAG_NONE = 0,
  CM_TYPEFLAG_PAGE = 1,
  CM_TYPEFLAG_FRAME = 2,
  CM_TYPEFLAG_LINK = 4,
  CM_TYPEFLAG_MEDIA = 8,
  CM_TYPEFLAG_SELECTION = 16,
  CM_TYPEFLAG_EDITABLE = 32,
};

enum cef_context_menu_media_type_t : int {
  CM_MEDIATYPE_NONE = 0,
  CM_MEDIATYPE_IMAGE = 1,
  CM_MEDIATYPE_VIDEO = 2,
  CM_MEDIATYPE_AUDIO = 3,
  CM_MEDIATYPE_FILE = 4,
  CM_MEDIATYPE_PLUGIN = 5,
};

enum cef_context_menu_media_state_flags_t : int {
  CM_MEDIAFLAG_NONE = 0,
  CM_MEDIAFLAG_ERROR = 1,
  CM_MEDIAFLAG_PAUSED = 2,
  CM_MEDIAFLAG_MUTED = 4,
  CM_MEDIAFLAG_LOOP = 8,
  CM_MEDIAFLAG_CAN_SAVE = 16,
  CM_MEDIAFLAG_HAS_AUDIO = 32,
  CM_MEDIAFLAG_HAS_VIDEO = 64,
  CM_MEDIAFLAG_CONTROL_ROOT_ELEMENT = 128,
  CM_MEDIAFLAG_CAN_PRINT = 0x100,
  CM_MEDIAFLAG_CAN_ROTATE = 0x200,
};

// A set bit means that the command can be carried out now: 24 allows copy (8) and paste (16), and
// a menu would grey out the others.
enum cef_context_menu_edit_state_flags_t : int {
  CM_EDITFLAG_NONE = 0,
  CM_EDITFLAG_CAN_UNDO = 1,
  CM_EDITFLAG_CAN_REDO = 2,
  CM_EDITFLAG_CAN_CUT = 4,
  CM_EDITFLAG_CAN_COPY = 8,
  CM_EDITFLAG_CAN_PASTE = 16,
  CM_EDITFLAG_CAN_DELETE = 32,
  CM_EDITFLAG_CAN_SELECT_ALL = 64,
  CM_EDITFLAG_CAN_TRANSLATE = 128,
};

// Typing a letter gives RAWKEYDOWN, CHAR and KEYUP in this order. The text comes from the CHAR
// event, so sending just the other two enters nothing.
enum cef_key_event_type_t : int {
  KEYEVENT_RAWKEYDOWN = 0,
  KEYEVENT_KEYDOWN = 1,
  KEYEVENT_KEYUP = 2,
  KEYEVENT_CHAR = 3,
};

struct cef_key_event_t {
  cef_key_event_type_t type;
  uint32               modifiers;
  // A virtual-key code for key down and key up, but the code of the character itself for
  // KEYEVENT_CHAR.
  int                  windows_key_code;
  int                  native_key_code;
  int                  is_system_key;
  // The two characters take 2 bytes each and fill one 4-byte slot, so focus_on_editable_field
  // follows at offset 24 without padding.
  char16               character;
  char16               unmodified_character;
  int                  focus_on_editable_field;
};

enum cef_focus_source_t : int {
  FOCUS_SOURCE_NAVIGATION = 0,
  FOCUS_SOURCE_SYSTEM = 1,
};

enum cef_navigation_type_t : int {
  NAVIGATION_LINK_CLICKED = 0,
  NAVIGATION_FORM_SUBMITTED = 1,
  NAVIGATION_BACK_FORWARD = 2,
  NAVIGATION_RELOAD = 3,
  NAVIGATION_FORM_RESUBMITTED = 4,
  NAVIGATION_OTHER = 5,
};

enum cef_xml_encoding_type_t : int {
  XML_ENCODING_NONE = 0,
  XML_ENCODING_UTF8 = 1,
  XML_ENCODING_UTF16LE = 2,
  XML_ENCODING_UTF16BE = 3,
  XML_ENCODING_ASCII = 4,
};

enum cef_xml_node_type_t : int {
  XML_NODE_UNSUPPORTED = 0,
  XML_NODE_PROCESSING_INSTRUCTION = 1,
  XML_NODE_DOCUMENT_TYPE = 2,
  XML_NODE_ELEMENT_START = 3,
  XML_NODE_ELEMENT_END = 4,
  XML_NODE_ATTRIBUTE = 5,
  XML_NODE_TEXT = 6,
  XML_NODE_CDATA = 7,
  XML_NODE_ENTITY_REFERENCE = 8,
  XML_NODE_WHITESPACE = 9,
  XML_NODE_COMMENT = 10,
};

// Position and size each have a Set partner that tells whether the page named the value. width 0
// with widthSet 0 means not given; with widthSet 1 the page asked for 0. The four visibility
// members have no partner.
struct cef_popup_features_t {
  int x;
  int xSet;
  int y;
  int ySet;
  int width;
  int widthSet;
  int height;
  int heightSet;
  int menuBarVisible;
  int statusBarVisible;
  int toolBarVisible;
  int scrollbarsVisible;
};

enum cef_dom_document_type_t : int {
  DOM_DOCUMENT_TYPE_UNKNOWN = 0,
  DOM_DOCUMENT_TYPE_HTML = 1,
  DOM_DOCUMENT_TYPE_XHTML = 2,
  DOM_DOCUMENT_TYPE_PLUGIN = 3,
};

// Bits, since an event can fall into more than one category: a mouse event that is also a UI event
// has 3.
enum cef_dom_event_category_t : int {
  DOM_EVENT_CATEGORY_UNKNOWN = 0,
  DOM_EVENT_CATEGORY_UI = 1,
  DOM_EVENT_CATEGORY_MOUSE = 2,
  DOM_EVENT_CATEGORY_MUTATION = 4,
  DOM_EVENT_CATEGORY_KEYBOARD = 8,
  DOM_EVENT_CATEGORY_TEXT = 16,
  DOM_EVENT_CATEGORY_COMPOSITION = 32,
  DOM_EVENT_CATEGORY_DRAG = 64,
  DOM_EVENT_CATEGORY_CLIPBOARD = 128,
  DOM_EVENT_CATEGORY_MESSAGE = 0x100,
  DOM_EVENT_CATEGORY_WHEEL = 0x200,
  DOM_EVENT_CATEGORY_BEFORE_TEXT_INSERTED = 0x400,
  DOM_EVENT_CATEGORY_OVERFLOW = 0x800,
  DOM_EVENT_CATEGORY_PAGE_TRANSITION = 0x1000,
  DOM_EVENT_CATEGORY_POPSTATE = 0x2000,
  DOM_EVENT_CATEGORY_PROGRESS = 0x4000,
  DOM_EVENT_CATEGORY_XMLHTTPREQUEST_PROGRESS = 0x8000,
};

enum cef_dom_event_phase_t : int {
  DOM_EVENT_PHASE_UNKNOWN = 0,
  DOM_EVENT_PHASE_CAPTURING = 1,
  DOM_EVENT_PHASE_AT_TARGET = 2,
  DOM_EVENT_PHASE_BUBBLING = 3,
};

// These are not the nodeType numbers that scripts see: a document is 7 here and 9 there, a comment
// 6 here and 8 there.
enum cef_dom_node_type_t : int {
  DOM_NODE_TYPE_UNSUPPORTED = 0,
  DOM_NODE_TYPE_ELEMENT = 1,
  DOM_NODE_TYPE_ATTRIBUTE = 2,
  DOM_NODE_TYPE_TEXT = 3,
  DOM_NODE_TYPE_CDATA_SECTION = 4,
  DOM_NODE_TYPE_PROCESSING_INSTRUCTIONS = 5,
  DOM_NODE_TYPE_COMMENT = 6,
  DOM_NODE_TYPE_DOCUMENT = 7,
  DOM_NODE_TYPE_DOCUMENT_TYPE = 8,
  DOM_NODE_TYPE_DOCUMENT_FRAGMENT = 9,
};

// The low byte holds one mode and higher bits hold options: 0x1000003 is a save dialog that asks
// before overwriting, and & FILE_DIALOG_TYPE_MASK gives back 3.
enum cef_file_dialog_mode_t : int {
  FILE_DIALOG_OPEN = 0,
  FILE_DIALOG_OPEN_MULTIPLE = 1,
  FILE_DIALOG_OPEN_FOLDER = 2,
  FILE_DIALOG_SAVE = 3,
  FILE_DIALOG_TYPE_MASK = 255,
  FILE_DIALOG_OVERWRITEPROMPT_FLAG = 0x1000000,
  FILE_DIALOG_HIDEREADONLY_FLAG = 0x2000000,
};

enum cef_color_model_t : int {
  COLOR_MODEL_UNKNOWN = 0,
  COLOR_MODEL_GRAY = 1,
  COLOR_MODEL_COLOR = 2,
  COLOR_MODEL_CMYK = 3,
  COLOR_MODEL_CMY = 4,
  COLOR_MODEL_KCMY = 5,
  COLOR_MODEL_CMY_K = 6,
  COLOR_MODEL_BLACK = 7,
  COLOR_MODEL_GRAYSCALE = 8,
  COLOR_MODEL_RGB = 9,
  COLOR_MODEL_RGB16 = 10,
  COLOR_MODEL_RGBA = 11,
  COLOR_MODEL_COLORMODE_COLOR = 12,
  COLOR_MODEL_COLORMODE_MONOCHROME = 13,
  COLOR_MODEL_HP_COLOR_COLOR = 14,
  COLOR_MODEL_HP_COLOR_BLACK = 15,
  COLOR_MODEL_PRINTOUTMODE_NORMAL = 16,
  COLOR_MODEL_PRINTOUTMODE_NORMAL_GRAY = 17,
  COLOR_MODEL_PROCESSCOLORMODEL_CMYK = 18,
  COLOR_MODEL_PROCESSCOLORMODEL_GREYSCALE = 19,
  COLOR_MODEL_PROCESSCOLORMODEL_RGB = 20,
};

// Unknown is -1, so a zero-filled setting means printing on one side and not an unset choice.
enum cef_duplex_mode_t : int {
  DUPLEX_MODE_UNKNOWN = -1,
  DUPLEX_MODE_SIMPLEX = 0,
  DUPLEX_MODE_LONG_EDGE = 1,
  DUPLEX_MODE_SHORT_EDGE = 2,
};

enum cef_cursor_type_t : int {
  CT_POINTER = 0,
  CT_CROSS = 1,
  CT_HAND = 2,
  CT_IBEAM = 3,
  CT_WAIT = 4,
  CT_HELP = 5,
  CT_EASTRESIZE = 6,
  CT_NORTHRESIZE = 7,
  CT_NORTHEASTRESIZE = 8,
  CT_NORTHWESTRESIZE = 9,
  CT_SOUTHRESIZE = 10,
  CT_SOUTHEASTRESIZE = 11,
  CT_SOUTHWESTRESIZE = 12,
  CT_WESTRESIZE = 13,
  CT_NORTHSOUTHRESIZE = 14,
  CT_EASTWESTRESIZE = 15,
  CT_NORTHEASTSOUTHWESTRESIZE = 16,
  CT_NORTHWESTSOUTHEASTRESIZE = 17,
  CT_COLUMNRESIZE = 18,
  CT_ROWRESIZE = 19,
  CT_MIDDLEPANNING = 20,
  CT_EASTPANNING = 21,
  CT_NORTHPANNING = 22,
  CT_NORTHEASTPANNING = 23,
  CT_NORTHWESTPANNING = 24,
  CT_SOUTHPANNING = 25,
  CT_SOUTHEASTPANNING = 26,
  CT_SOUTHWESTPANNING = 27,
  CT_WESTPANNING = 28,
  CT_MOVE = 29,
  CT_VERTICALTEXT = 30,
  CT_CELL = 31,
  CT_CONTEXTMENU = 32,
  CT_ALIAS = 33,
  CT_PROGRESS = 34,
  CT_NODROP = 35,
  CT_COPY = 36,
  CT_NONE = 37,
  CT_NOTALLOWED = 38,
  CT_ZOOMIN = 39,
  CT_ZOOMOUT = 40,
  CT_GRAB = 41,
  CT_GRABBING = 42,
  CT_MIDDLE_PANNING_VERTICAL = 43,
  CT_MIDDLE_PANNING_HORIZONTAL = 44,
  // The type whose picture is described by cef_cursor_info_t; the drag-and-drop types after it are
  // built in again.
  CT_CUSTOM = 45,
  CT_DND_NONE = 46,
  CT_DND_MOVE = 47,
  CT_DND_COPY = 48,
  CT_DND_LINK = 49,
};

struct cef_cursor_info_t {
  cef_point_t hotspot;
  float       image_scale_factor;
  // Holds size.width * size.height pixels of 4 bytes each, so a 32 by 32 cursor takes 4096 bytes.
  void*       buffer;
  cef_size_t  size;
};

// Bits: 18 turns both %20 (UU_SPACES, 2) and the plus sign (16) into spaces, while UU_NONE leaves
// the text as it is.
enum cef_uri_unescape_rule_t : int {
  UU_NONE = 0,
  UU_NORMAL = 1,
  UU_SPACES = 2,
  UU_PATH_SEPARATORS = 4,
  UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS = 8,
  UU_REPLACE_PLUS_WITH_SPACE = 16,
};

enum cef_json_parser_options_t : int {
  JSON_PARSER_RFC = 0,
  JSON_PARSER_ALLOW_TRAILING_COMMAS = 1,
};

enum cef_json_writer_options_t : int {
  JSON_WRITER_DEFAULT = 0,
  JSON_WRITER_OMIT_BINARY_VALUES = 1,
  // Writes a double without a fraction as an integer: 2.0 comes out as 2, and reading the text
  // back then gives an int.
  JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION = 2,
  JSON_WRITER_PRETTY_PRINT = 4,
};

enum cef_pdf_print_margin_type_t : int {
  PDF_PRINT_MARGIN_DEFAULT = 0,
  PDF_PRINT_MARGIN_NONE = 1,
  PDF_PRINT_MARGIN_MINIMUM = 2,
  PDF_PRINT_MARGIN_CUSTOM = 3,
};

struct cef_pdf_print_settings_t {
  cef_string_t                header_footer_title;
  cef_string_t                header_footer_url;
  // In microns: an A4 page is 210000 by 297000. With 0 in either dimension the engine picks the
  // paper size.
  int                         page_width;
  int                         page_height;
  int                         scale_factor;
  // The four margins count just with PDF_PRINT_MARGIN_CUSTOM; under another margin_type they have
  // no effect.
  int                         margin_top;
  int                         margin_right;
  int                         margin_bottom;
  int                         margin_left;
  cef_pdf_print_margin_type_t margin_type;
  int                         header_footer_enabled;
  int                         selection_only;
  int                         landscape;
  int                         backgrounds_enabled;
};

// An index and not a percentage: 200 percent is 7, so the scale cannot be computed from the value
// and needs a table.
enum cef_scale_factor_t : int {
  SCALE_FACTOR_NONE = 0,
  SCALE_FACTOR_100P = 1,
  SCALE_FACTOR_125P = 2,
  SCALE_FACTOR_133P = 3,
  SCALE_FACTOR_140P = 4,
  SCALE_FACTOR_150P = 5,
  SCALE_FACTOR_180P = 6,
  SCALE_FACTOR_200P = 7,
  SCALE_FACTOR_250P = 8,
  SCALE_FACTOR_300P = 9,
};

enum cef_plugin_policy_t : int {
  PLUGIN_POLICY_ALLOW = 0,
  PLUGIN_POLICY_DETECT_IMPORTANT = 1,
  PLUGIN_POLICY_BLOCK = 2,
  PLUGIN_POLICY_DISABLE = 3,
};

enum cef_referrer_policy_t : int {
  REFERRER_POLICY_CLEAR_REFERRER_ON_TRANSITION_FROM_SECURE_TO_INSECURE = 0,
  // Another name for value 0, so a zero-filled policy is the default one.
  REFERRER_POLICY_DEFAULT = 0,
  REFERRER_POLICY_REDUCE_REFERRER_GRANULARITY_ON_TRANSITION_CROSS_ORIGIN = 1,
  REFERRER_POLICY_ORIGIN_ONLY_ON_TRANSITION_CROSS_ORIGIN = 2,
  REFERRER_POLICY_NEVER_CLEAR_REFERRER = 3,
  REFERRER_POLICY_ORIGIN = 4,
  REFERRER_POLICY_CLEAR_REFERRER_ON_TRANSITION_CROSS_ORIGIN = 5,
  REFERRER_POLICY_ORIGIN_CLEAR_ON_TRANSITION_FROM_SECURE_TO_INSECURE = 6,
  REFERRER_POLICY_NO_REFERRER = 7,
  REFERRER_POLICY_LAST_VALUE = 7,
};

enum cef_response_filter_status_t : int {
  RESPONSE_FILTER_NEED_MORE_DATA = 0,
  RESPONSE_FILTER_DONE = 1,
  RESPONSE_FILTER_ERROR = 2,
};

enum cef_color_type_t : int {
  CEF_COLOR_TYPE_RGBA_8888 = 0,
  CEF_COLOR_TYPE_BGRA_8888 = 1,
};

enum cef_alpha_type_t : int {
  CEF_ALPHA_TYPE_OPAQUE = 0,
  // The colour channels are already multiplied by alpha: pure red at half opacity is stored as
  // about 128, where the postmultiplied form keeps 255.
  CEF_ALPHA_TYPE_PREMULTIPLIED = 1,
  CEF_ALPHA_TYPE_POSTMULTIPLIED = 2,
};

// Positions, not bits: bold is 0 and would vanish in an |, so styles are switched on one at a
// time.
enum cef_text_style_t : int {
  CEF_TEXT_STYLE_BOLD = 0,
  CEF_TEXT_STYLE_ITALIC = 1,
  CEF_TEXT_STYLE_STRIKE = 2,
  CEF_TEXT_STYLE_DIAGONAL_STRIKE = 3,
  CEF_TEXT_STYLE_UNDERLINE = 4,
};

enum cef_main_axis_alignment_t : int {
  CEF_MAIN_AXIS_ALIGNMENT_START = 0,
  CEF_MAIN_AXIS_ALIGNMENT_CENTER = 1,
  CEF_MAIN_AXIS_ALIGNMENT_END = 2,
};

// Zero means stretch here but start in cef_main_axis_alignment_t, so a value of one enumeration
// must not be carried over to the other.
enum cef_cross_axis_alignment_t : int {
  CEF_CROSS_AXIS_ALIGNMENT_STRETCH = 0,
  CEF_CROSS_AXIS_ALIGNMENT_START = 1,
  CEF_CROSS_AXIS_ALIGNMENT_CENTER = 2,
  CEF_CROSS_AXIS_ALIGNMENT_END = 3,
};

struct cef_box_layout_settings_t {
  // Nonzero puts the children in a row, which makes the main axis horizontal; 0 stacks them, and
  // the two alignment members turn with it.
  int                        horizontal;
  int                        inside_border_horizontal_spacing;
  int                        inside_border_vertical_spacing;
  cef_insets_t               inside_border_insets;
  int                        between_child_spacing;
  cef_main_axis_alignment_t  main_axis_alignment;
  cef_cross_axis_alignment_t cross_axis_alignment;
  int                        minimum_cross_axis_size;
  int                        default_flex;
};

enum cef_button_state_t : int {
  CEF_BUTTON_STATE_NORMAL = 0,
  CEF_BUTTON_STATE_HOVERED = 1,
  CEF_BUTTON_STATE_PRESSED = 2,
  CEF_BUTTON_STATE_DISABLED = 3,
};

enum cef_horizontal_alignment_t : int {
  CEF_HORIZONTAL_ALIGNMENT_LEFT = 0,
  CEF_HORIZONTAL_ALIGNMENT_CENTER = 1,
  CEF_HORIZONTAL_ALIGNMENT_RIGHT = 2,
};

enum cef_menu_anchor_position_t : int {
  CEF_MENU_ANCHOR_TOPLEFT = 0,
  CEF_MENU_ANCHOR_TOPRIGHT = 1,
  CEF_MENU_ANCHOR_BOTTOMCENTER = 2,
};

enum cef_menu_color_type_t : int {
  CEF_MENU_COLOR_TEXT = 0,
  CEF_MENU_COLOR_TEXT_HOVERED = 1,
  CEF_MENU_COLOR_TEXT_ACCELERATOR = 2,
  CEF_MENU_COLOR_TEXT_ACCELERATOR_HOVERED = 3,
  CEF_MENU_COLOR_BACKGROUND = 4,
  CEF_MENU_COLOR_BACKGROUND_HOVERED = 5,
  // The number of colours and not a colour itself: the size of a table indexed by the six values
  // above.
  CEF_MENU_COLOR_COUNT = 6,
};

// Values rise with the protocol version up to TLS 1.3, then comes QUIC. A test for >=
// SSL_CONNECTION_VERSION_TLS1_2 therefore also admits QUIC.
enum cef_ssl_version_t : int {
  SSL_CONNECTION_VERSION_UNKNOWN = 0,
  SSL_CONNECTION_VERSION_SSL2 = 1,
  SSL_CONNECTION_VERSION_SSL3 = 2,
  SSL_CONNECTION_VERSION_TLS1 = 3,
  SSL_CONNECTION_VERSION_TLS1_1 = 4,
  SSL_CONNECTION_VERSION_TLS1_2 = 5,
  SSL_CONNECTION_VERSION_TLS1_3 = 6,
  SSL_CONNECTION_VERSION_QUIC = 7,
};

enum cef_ssl_content_status_t : int {
  SSL_CONTENT_NORMAL_CONTENT = 0,
  SSL_CONTENT_DISPLAYED_INSECURE_CONTENT = 1,
  SSL_CONTENT_RAN_INSECURE_CONTENT = 2,
};

// Bits given when a custom scheme is registered: 89 is standard, secure, CORS and fetch (1 + 8 +
// 16 + 64). The engine's processes each need the same registration, or they treat the scheme
// differently.
enum cef_scheme_options_t : int {
  CEF_SCHEME_OPTION_NONE = 0,
  CEF_SCHEME_OPTION_STANDARD = 1,
  CEF_SCHEME_OPTION_LOCAL = 2,
  CEF_SCHEME_OPTION_DISPLAY_ISOLATED = 4,
  CEF_SCHEME_OPTION_SECURE = 8,
  CEF_SCHEME_OPTION_CORS_ENABLED = 16,
  CEF_SCHEME_OPTION_CSP_BYPASSING = 32,
  CEF_SCHEME_OPTION_FETCH_ENABLED = 64,
};

enum cef_cdm_registration_error_t : int {
  CEF_CDM_REGISTRATION_ERROR_NONE = 0,
  CEF_CDM_REGISTRATION_ERROR_INCORRECT_CONTENTS = 1,
  CEF_CDM_REGISTRATION_ERROR_INCOMPATIBLE = 2,
  CEF_CDM_REGISTRATION_ERROR_NOT_SUPPORTED = 3,
};

enum cef_composition_underline_style_t : int {
  CEF_CUS_SOLID = 0,
  CEF_CUS_DOT = 1,
  CEF_CUS_DASH = 2,
  CEF_CUS_NONE = 3,
};

struct cef_composition_underline_t {
  cef_range_t                       range;
  cef_color_t                       color;
  cef_color_t                       background_color;
  int                               thick;
  cef_composition_underline_style_t style;
};

enum cef_channel_layout_t : int {
  CEF_CHANNEL_LAYOUT_NONE = 0,
  CEF_CHANNEL_LAYOUT_UNSUPPORTED = 1,
  CEF_CHANNEL_LAYOUT_MONO = 2,
  CEF_CHANNEL_LAYOUT_STEREO = 3,
  CEF_CHANNEL_LAYOUT_2_1 = 4,
  CEF_CHANNEL_LAYOUT_SURROUND = 5,
  CEF_CHANNEL_LAYOUT_4_0 = 6,
  CEF_CHANNEL_LAYOUT_2_2 = 7,
  CEF_CHANNEL_LAYOUT_QUAD = 8,
  CEF_CHANNEL_LAYOUT_5_0 = 9,
  CEF_CHANNEL_LAYOUT_5_1 = 10,
  CEF_CHANNEL_LAYOUT_5_0_BACK = 11,
  CEF_CHANNEL_LAYOUT_5_1_BACK = 12,
  CEF_CHANNEL_LAYOUT_7_0 = 13,
  CEF_CHANNEL_LAYOUT_7_1 = 14,
  CEF_CHANNEL_LAYOUT_7_1_WIDE = 15,
  CEF_CHANNEL_LAYOUT_STEREO_DOWNMIX = 16,
  CEF_CHANNEL_LAYOUT_2POINT1 = 17,
  CEF_CHANNEL_LAYOUT_3_1 = 18,
  CEF_CHANNEL_LAYOUT_4_1 = 19,
  CEF_CHANNEL_LAYOUT_6_0 = 20,
  CEF_CHANNEL_LAYOUT_6_0_FRONT = 21,
  CEF_CHANNEL_LAYOUT_HEXAGONAL = 22,
  CEF_CHANNEL_LAYOUT_6_1 = 23,
  CEF_CHANNEL_LAYOUT_6_1_BACK = 24,
  CEF_CHANNEL_LAYOUT_6_1_FRONT = 25,
  CEF_CHANNEL_LAYOUT_7_0_FRONT = 26,
  CEF_CHANNEL_LAYOUT_7_1_WIDE_BACK = 27,
  CEF_CHANNEL_LAYOUT_OCTAGONAL = 28,
  CEF_CHANNEL_LAYOUT_DISCRETE = 29,
  CEF_CHANNEL_LAYOUT_STEREO_AND_KEYBOARD_MIC = 30,
  CEF_CHANNEL_LAYOUT_4_1_QUAD_SIDE = 31,
  CEF_CHANNEL_LAYOUT_BITSTREAM = 32,
  // Equal to the last layout, so a table indexed by layout needs 33 entries.
  CEF_CHANNEL_LAYOUT_MAX = 32,
};

struct cef_audio_parameters_t {
  cef_channel_layout_t channel_layout;
  int                  sample_rate;
  // A frame is one sample for each channel: 480 frames at 48000 per second last 10 ms and hold 960
  // samples in stereo.
  int                  frames_per_buffer;
};

enum cef_media_route_create_result_t : int {
  CEF_MRCR_UNKNOWN_ERROR = 0,
  CEF_MRCR_OK = 1,
  CEF_MRCR_TIMED_OUT = 2,
  CEF_MRCR_ROUTE_NOT_FOUND = 3,
  CEF_MRCR_SINK_NOT_FOUND = 4,
  CEF_MRCR_INVALID_ORIGIN = 5,
  CEF_MRCR_NO_SUPPORTED_PROVIDER = 7,
  CEF_MRCR_CANCELLED = 8,
  CEF_MRCR_ROUTE_ALREADY_EXISTS = 9,
  // One above the highest possible result. 6 and 10 have no name here, so a table of this size
  // needs a fallback text for them.
  CEF_MRCR_TOTAL_COUNT = 11,
};

enum cef_media_route_connection_state_t : int {
  CEF_MRCS_UNKNOWN = 0,
  CEF_MRCS_CONNECTING = 1,
  CEF_MRCS_CONNECTED = 2,
  CEF_MRCS_CLOSED = 3,
  CEF_MRCS_TERMINATED = 4,
};

enum cef_media_sink_icon_type_t : int {
  CEF_MSIT_CAST = 0,
  CEF_MSIT_CAST_AUDIO_GROUP = 1,
  CEF_MSIT_CAST_AUDIO = 2,
  CEF_MSIT_MEETING = 3,
  CEF_MSIT_HANGOUT = 4,
  CEF_MSIT_EDUCATION = 5,
  CEF_MSIT_WIRED_DISPLAY = 6,
  CEF_MSIT_GENERIC = 7,
  CEF_MSIT_TOTAL_COUNT = 8,
};

struct cef_media_sink_device_info_t {
  cef_string_t ip_address;
  int          port;
  cef_string_t model_name;
};

// Starts at 1, so 0 is not a command.
enum cef_text_field_commands_t : int {
  CEF_TFC_CUT = 1,
  CEF_TFC_COPY = 2,
  CEF_TFC_PASTE = 3,
  CEF_TFC_UNDO = 4,
  CEF_TFC_DELETE = 5,
  CEF_TFC_SELECT_ALL = 6,
};
// Window creation parameters of a browser (Windows layout).
struct cef_window_info_t {
  // This and the members down to menu carry what Win32's CreateWindowEx takes, in the same order
  // but without the window class.
  DWORD ex_style;
  cef_string_t window_name;
  DWORD style;
  int x;
  int y;
  int width;
  int height;
  cef_window_handle_t parent_window;
  HMENU menu;
  // With 1 the engine creates no window for the browser and delivers its pictures to the program
  // instead; parent_window then serves for screen information and as owner of dialogs.
  int windowless_rendering_enabled;
  int shared_texture_enabled;
  int external_begin_frame_enabled;
  cef_window_handle_t window;
};

// ---------------------------------------------------------------- layout checks

#if defined(__i386__)
static_assert(sizeof(cef_string_t) == 12, "cef_string_t, 32-bit");
static_assert(sizeof(cef_base_ref_counted_t) == 20, "reference-count header, 32-bit");
// Fifteen strings of 12 bytes and fifteen members of 4 give 180 + 60. A failed check means that a
// member is missing, doubled or of the wrong width; two swapped members of equal size would pass.
static_assert(sizeof(cef_settings_t) == 240, "cef_settings_t, 32-bit");
// Eight strings (96) and twenty-four 4-byte members (96), seventeen of them states.
static_assert(sizeof(cef_browser_settings_t) == 192, "cef_browser_settings_t, 32-bit");
// Four strings take 48 bytes, the three inline times 96 and the five remaining members 20.
static_assert(sizeof(cef_cookie_t) == 164, "cef_cookie_t, 32-bit");
static_assert(sizeof(cef_window_info_t) == 60, "cef_window_info_t, 32-bit");
static_assert(sizeof(cef_screen_info_t) == 48, "cef_screen_info_t, 32-bit");
static_assert(sizeof(cef_main_args_t) == 4, "cef_main_args_t, 32-bit");
#endif
// Checked on 64-bit too, because eight ints and no pointer give 32 bytes on either platform; the
// records above hold pointers or size_t, or are checked just for the 32-bit engine.
static_assert(sizeof(cef_time_t) == 32, "cef_time_t");
// One signed and one unsigned enumeration stand here for the two kinds used above.
static_assert(sizeof(cef_state_t) == 4 && sizeof(cef_drag_operations_mask_t) == 4,
              "engine enumerations are 4 bytes");
