// access_atk.cpp — the module that gives a screen reader on Linux the game's windows: an ATK tree
// handed to the AT-SPI bridge, owned by the one thread that runs GLib's loop for it.
//
// The program loads it only when the session asks for assistive technology (access.cpp).  The
// game's thread never touches an ATK object: it records the words in the model and calls
// valmoro_access_changed, which queues one idle call here (g_idle_add_full, safe from any
// thread); that call reads the model and tells the bridge what changed.  A screen reader's
// action on a button goes back as a click through the program's event queue.
//
// The accessibility bus may go away under a running game (its launcher ended, its daemon
// killed) and a new one start: the bus's launcher owns its name on the session bus, so the loop
// watches that name, lets the bridge go when it vanishes and starts it again on the new bus as
// soon as a new launcher holds it, the whole tree and the focus told again.
#include <atk-bridge.h>
#include <atk/atk.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "access.h"

namespace ax = tk::desktop::access;

namespace {

const ax::THost* host = nullptr;
std::atomic<bool> syncQueued{false};

// What an object of the tree stands for.
struct TNode {
  enum TKind { kApp, kFrame, kControl, kList, kItem, kNotice };
  TKind Kind = kControl;
  int Form = -1;
  int Index = -1;                // the control's number in its form
  bool Button = false;           // a screen reader may click it
  bool Focused = false;          // the active window's part with the focus
  bool Showing = true;           // a notice shows only once it has words
  tk::TRect Bounds{0, 0, 0, 0};  // in the form's pixels; a frame's is its client area
  std::vector<AtkObject*> Children;
};

}  // namespace

extern "C" {

struct ValmoroAccessible {
  AtkObject parent;
  TNode* node;
};
struct ValmoroAccessibleClass {
  AtkObjectClass parent;
};
struct ValmoroWindow {
  ValmoroAccessible parent;
};
struct ValmoroWindowClass {
  ValmoroAccessibleClass parent;
};

static void valmoro_accessible_component_init(AtkComponentIface* iface);
static void valmoro_accessible_action_init(AtkActionIface* iface);
static void valmoro_window_window_init(AtkWindowIface* iface);

G_DEFINE_TYPE_WITH_CODE(ValmoroAccessible, valmoro_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, valmoro_accessible_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, valmoro_accessible_action_init))
G_DEFINE_TYPE_WITH_CODE(ValmoroWindow, valmoro_window, valmoro_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_WINDOW, valmoro_window_window_init))

}  // extern "C"

namespace {

TNode& NodeOf(gpointer object) {
  return *reinterpret_cast<ValmoroAccessible*>(object)->node;
}

// The windows as last read from the model, and their objects.
struct TFrame {
  AtkObject* Object = nullptr;
  std::map<int, AtkObject*> Controls;  // by the control's number
  AtkObject* List = nullptr;
  std::vector<AtkObject*> Items;
  AtkObject* Notice = nullptr;      // the notification among the window's parts
  std::vector<AtkObject*> Notices;  // every one made, taken again in turn
  std::size_t NextNotice = 0;
  ax::TForm Last;
  bool Heard = false;  // its activation was told while the bridge listened
};

// Never freed: the loop's thread runs on while the program ends and its statics go.
AtkObject* root = nullptr;
std::vector<TFrame>& frames = *new std::vector<TFrame>;

const ax::TForm* FormOf(const TNode& n) {
  if (n.Form < 0 || n.Form >= static_cast<int>(frames.size())) return nullptr;
  return &frames[static_cast<std::size_t>(n.Form)].Last;
}

AtkObject* Make(TNode::TKind kind, AtkRole role, int form, AtkObject* parent) {
  const GType type =
      kind == TNode::kFrame ? valmoro_window_get_type() : valmoro_accessible_get_type();
  auto* object = static_cast<AtkObject*>(g_object_new(type, nullptr));
  TNode& n = NodeOf(object);
  n.Kind = kind;
  n.Form = form;
  atk_object_set_role(object, role);
  if (parent) atk_object_set_parent(object, parent);
  return object;
}

void SetName(AtkObject* object, const std::string& name) {
  const char* now = atk_object_get_name(object);
  if (now && name == now) return;
  // ATK tells the bridge, which tells the screen reader.
  atk_object_set_name(object, name.c_str());
}

// The first line of `text`, and the further lines that are not empty.
std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}
std::vector<std::string> FurtherLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = text.find('\n');
  while (at != std::string::npos) {
    const std::size_t next = text.find('\n', at + 1);
    std::string line = text.substr(at + 1, next == std::string::npos ? next : next - at - 1);
    if (!line.empty()) lines.push_back(std::move(line));
    at = next;
  }
  return lines;
}

// Replaces the children of `parent`, telling the bridge of each one gone and each one new.
void SetChildren(AtkObject* parent, std::vector<AtkObject*> children) {
  std::vector<AtkObject*>& old = NodeOf(parent).Children;
  if (old == children) return;
  for (int i = static_cast<int>(old.size()) - 1; i >= 0; --i) {
    AtkObject* child = old[static_cast<std::size_t>(i)];
    if (std::find(children.begin(), children.end(), child) != children.end()) continue;
    old.erase(old.begin() + i);
    g_signal_emit_by_name(parent, "children-changed::remove", static_cast<guint>(i), child);
  }
  const std::vector<AtkObject*> before = old;
  old = std::move(children);
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (std::find(before.begin(), before.end(), old[i]) != before.end()) continue;
    g_signal_emit_by_name(parent, "children-changed::add", static_cast<guint>(i), old[i]);
  }
}

// The part of a window that has the focus when it is active: its first button (the one the
// machine's Enter works, first in its layout); none where it has no button.
AtkObject* FocusOf(const TFrame& f) {
  for (const ax::TControl& c : f.Last.Controls) {
    if (c.Role != tk::TControlRole::crButton) continue;
    const auto it = f.Controls.find(c.Index);
    if (it != f.Controls.end()) return it->second;
  }
  return nullptr;
}

void Say(const std::string& text);
bool Listened();

// Tells that window `f` became the active one: the window, then the part with the focus, as a
// desktop's own programs tell it.
void Activated(TFrame& f) {
  f.Heard = Listened();
  atk_object_notify_state_change(f.Object, ATK_STATE_ACTIVE, TRUE);
  g_signal_emit_by_name(f.Object, "activate");
  if (AtkObject* focus = FocusOf(f)) {
    NodeOf(focus).Focused = true;
    atk_object_notify_state_change(focus, ATK_STATE_FOCUSED, TRUE);
  }
}

void SyncForm(int id, const ax::TForm& form) {
  if (id >= static_cast<int>(frames.size())) {
    frames.resize(static_cast<std::size_t>(id) + 1);
  }
  TFrame& f = frames[static_cast<std::size_t>(id)];
  const ax::TForm before = f.Last;
  f.Last = form;
  const bool made = f.Object == nullptr;
  if (made) {
    f.Object = Make(TNode::kFrame, ATK_ROLE_FRAME, id, root);
    // Announcements are said in the first window, the machine.
    if (id == 0) {
      f.Notice = Make(TNode::kNotice, ATK_ROLE_NOTIFICATION, id, f.Object);
      NodeOf(f.Notice).Showing = false;
      f.Notices.push_back(f.Notice);
    }
  }
  TNode& frameNode = NodeOf(f.Object);
  frameNode.Bounds = {0, 0, form.Width, form.Height};

  // The ground (the picture the others lie on) names the window, as the page names its region;
  // its further lines are a list.
  std::string name = form.Caption;
  std::vector<std::string> lines;
  std::vector<const ax::TControl*> parts;
  for (const ax::TControl& c : form.Controls) {
    if (c.Index == 0) {
      if (!c.Text.empty()) name = FirstLine(c.Text);
      lines = FurtherLines(c.Text);
      if (!f.List) {
        f.List = Make(TNode::kList, ATK_ROLE_LIST, id, f.Object);
        NodeOf(f.List).Bounds = c.Bounds;
      }
      continue;
    }
    if (c.Role == tk::TControlRole::crNone || c.Text.empty()) continue;
    parts.push_back(&c);
  }
  SetName(f.Object, name);

  // Its parts in reading order: from the top, then from the left.
  std::stable_sort(parts.begin(), parts.end(), [](const auto* a, const auto* b) {
    return a->Bounds.Top != b->Bounds.Top ? a->Bounds.Top < b->Bounds.Top
                                          : a->Bounds.Left < b->Bounds.Left;
  });
  std::vector<AtkObject*> children;
  for (const ax::TControl* c : parts) {
    AtkObject*& object = f.Controls[c->Index];
    const bool button = c->Role == tk::TControlRole::crButton;
    if (!object) {
      object = Make(TNode::kControl, button ? ATK_ROLE_PUSH_BUTTON : ATK_ROLE_LABEL, id, f.Object);
      NodeOf(object).Index = c->Index;
      NodeOf(object).Button = button;
    }
    NodeOf(object).Bounds = c->Bounds;
    SetName(object, c->Text);
    children.push_back(object);
  }
  // The list's rows, each its share of the picture's height.
  if (f.List) {
    const tk::TRect& b = NodeOf(f.List).Bounds;
    while (f.Items.size() < lines.size()) {
      f.Items.push_back(Make(TNode::kItem, ATK_ROLE_LIST_ITEM, id, f.List));
    }
    std::vector<AtkObject*> items;
    const int n = static_cast<int>(lines.size());
    for (int i = 0; i < n; ++i) {
      AtkObject* item = f.Items[static_cast<std::size_t>(i)];
      const int top = b.Top + b.Height * i / n, bottom = b.Top + b.Height * (i + 1) / n;
      NodeOf(item).Bounds = {b.Left, top, b.Width, bottom - top};
      SetName(item, lines[static_cast<std::size_t>(i)]);
      items.push_back(item);
    }
    SetChildren(f.List, std::move(items));
    // Only while the window shows: a screen reader reads what the player could see.
    if (form.Shown && n > 0) children.push_back(f.List);
  }
  if (f.Notice) children.push_back(f.Notice);
  SetChildren(f.Object, std::move(children));

  if (made) {
    std::vector<AtkObject*> windows = NodeOf(root).Children;
    windows.push_back(f.Object);
    SetChildren(root, std::move(windows));
  }
  if (made ? form.Shown : form.Shown != before.Shown) {
    atk_object_notify_state_change(f.Object, ATK_STATE_VISIBLE, form.Shown);
    atk_object_notify_state_change(f.Object, ATK_STATE_SHOWING, form.Shown);
  }
  if (form.X != before.X || form.Y != before.Y || form.Scale != before.Scale) {
    AtkRectangle r{form.X, form.Y, form.Width * form.Scale, form.Height * form.Scale};
    g_signal_emit_by_name(f.Object, "bounds-changed", &r);
  }

  // A window of rows (the pay table) shown beside the machine, which keeps the focus: its rows
  // are said, as a player who sees it takes them in at a glance.
  if (id != 0 && form.Shown && (made || !before.Shown) && !lines.empty()) {
    std::string text = name + ".";
    for (const std::string& line : lines) text += " " + line + ".";
    Say(text);
  }
  AtkObject* focus = FocusOf(f);
  if (form.Active && (made || !before.Active)) {
    Activated(f);
  } else if (!form.Active && before.Active) {
    if (focus && NodeOf(focus).Focused) {
      NodeOf(focus).Focused = false;
      atk_object_notify_state_change(focus, ATK_STATE_FOCUSED, FALSE);
    }
    atk_object_notify_state_change(f.Object, ATK_STATE_ACTIVE, FALSE);
    g_signal_emit_by_name(f.Object, "deactivate");
  }
}

// Each announcement is a notification of its own, its words never changed while it may still be
// read: a screen reader that is behind reads an object's words when it comes to its event, and
// would read the next announcement's if one object took them all.  A few are made and then taken
// again in turn.
constexpr std::size_t kNotices = 8;

void Say(const std::string& text) {
  if (frames.empty() || !frames[0].Notice) return;
  TFrame& f = frames[0];
  AtkObject* old = f.Notice;
  AtkObject* notice = nullptr;
  if (f.Notices.size() < kNotices) {
    notice = Make(TNode::kNotice, ATK_ROLE_NOTIFICATION, 0, f.Object);
    f.Notices.push_back(notice);
  } else {
    notice = f.Notices[f.NextNotice];
    f.NextNotice = (f.NextNotice + 1) % kNotices;
  }
  if (NodeOf(old).Showing) {
    NodeOf(old).Showing = false;
    atk_object_notify_state_change(old, ATK_STATE_SHOWING, FALSE);
  }
  SetName(notice, text);
  std::vector<AtkObject*> children = NodeOf(f.Object).Children;
  std::replace(children.begin(), children.end(), old, notice);
  f.Notice = notice;
  SetChildren(f.Object, std::move(children));
  // Shown with its words: the way Orca hears a notification.
  NodeOf(notice).Showing = true;
  atk_object_notify_state_change(notice, ATK_STATE_SHOWING, TRUE);
  // Newer ATK has a signal of its own for this, which newer screen readers listen for.
  if (g_signal_lookup("announcement", ATK_TYPE_OBJECT) != 0) {
    g_signal_emit_by_name(f.Object, "announcement", text.c_str());
  }
}

// The screen reader's key listeners, which the bridge adds: each key goes to them as the
// desktop's own toolkits hand them theirs.  Only told: the game acts on every key as before.
struct TKeyListener {
  AtkKeySnoopFunc Func;
  gpointer Data;
};
std::map<guint, TKeyListener>& keyListeners = *new std::map<guint, TKeyListener>;
guint lastKeyListener = 0;

void HandKey(const ax::TKey& k) {
  if (keyListeners.empty()) return;
  AtkKeyEventStruct e{};
  e.type = k.Press ? ATK_KEY_EVENT_PRESS : ATK_KEY_EVENT_RELEASE;
  e.state = k.State;
  e.keyval = k.Keysym;
  e.length = static_cast<gint>(k.Text.size());
  e.string = const_cast<gchar*>(k.Text.c_str());
  e.keycode = static_cast<guint16>(k.Keycode);
  e.timestamp = k.Time;
  // A copy: a listener may take itself away meanwhile.
  const std::map<guint, TKeyListener> now = keyListeners;
  for (const auto& [id, l] : now) l.Func(&e, l.Data);
}

guint AddKeyListener(AtkKeySnoopFunc func, gpointer data) {
  keyListeners[++lastKeyListener] = {func, data};
  return lastKeyListener;
}

void RemoveKeyListener(guint id) {
  keyListeners.erase(id);
}

gboolean Sync(gpointer) {
  syncQueued.store(false);
  std::string title;
  std::vector<ax::TForm> forms;
  std::vector<std::string> said;
  std::vector<ax::TKey> keys;
  {
    const std::lock_guard<std::mutex> hold(host->Model->Lock);
    title = host->Model->Title;
    forms = host->Model->Forms;
    said.swap(host->Model->Announcements);
    keys.swap(host->Model->Keys);
  }
  if (!title.empty()) SetName(root, title);
  // The keys first: a screen reader's command typed before a change speaks of what it saw.
  for (const ax::TKey& k : keys) HandKey(k);
  for (std::size_t i = 0; i < forms.size(); ++i) SyncForm(static_cast<int>(i), forms[i]);
  for (const std::string& text : said) Say(text);
  return G_SOURCE_REMOVE;
}

// --- the objects' answers ------------------------------------------------------------------

// A rectangle of the form's pixels on the screen, or in the window.
void Extents(const TNode& n, gint* x, gint* y, gint* width, gint* height, AtkCoordType type) {
  const ax::TForm* form = FormOf(n);
  const int s = form ? form->Scale : 1;
  int left = n.Bounds.Left * s, top = n.Bounds.Top * s;
  if (type == ATK_XY_SCREEN && form) {
    left += form->X;
    top += form->Y;
  }
  if (type == ATK_XY_PARENT && n.Kind == TNode::kItem) {
    const AtkObject* list = frames[static_cast<std::size_t>(n.Form)].List;
    left -= NodeOf(const_cast<AtkObject*>(list)).Bounds.Left * s;
    top -= NodeOf(const_cast<AtkObject*>(list)).Bounds.Top * s;
  }
  if (x) *x = left;
  if (y) *y = top;
  if (width) *width = n.Bounds.Width * s;
  if (height) *height = n.Bounds.Height * s;
}

}  // namespace

extern "C" {

static void valmoro_accessible_init(ValmoroAccessible* self) {
  self->node = new TNode;
}

static void valmoro_accessible_finalize(GObject* object) {
  delete reinterpret_cast<ValmoroAccessible*>(object)->node;
  G_OBJECT_CLASS(valmoro_accessible_parent_class)->finalize(object);
}

static gint valmoro_accessible_get_n_children(AtkObject* object) {
  return static_cast<gint>(NodeOf(object).Children.size());
}

static AtkObject* valmoro_accessible_ref_child(AtkObject* object, gint i) {
  const auto& children = NodeOf(object).Children;
  if (i < 0 || i >= static_cast<gint>(children.size())) return nullptr;
  return static_cast<AtkObject*>(g_object_ref(children[static_cast<std::size_t>(i)]));
}

static gint valmoro_accessible_get_index_in_parent(AtkObject* object) {
  AtkObject* parent = atk_object_get_parent(object);
  if (!parent) return -1;
  const auto& siblings = NodeOf(parent).Children;
  const auto it = std::find(siblings.begin(), siblings.end(), object);
  return it == siblings.end() ? -1 : static_cast<gint>(it - siblings.begin());
}

static AtkStateSet* valmoro_accessible_ref_state_set(AtkObject* object) {
  AtkStateSet* set = ATK_OBJECT_CLASS(valmoro_accessible_parent_class)->ref_state_set(object);
  const TNode& n = NodeOf(object);
  if (n.Kind == TNode::kApp) return set;
  const ax::TForm* form = FormOf(n);
  const bool shown = form && form->Shown && n.Showing;
  atk_state_set_add_state(set, ATK_STATE_ENABLED);
  atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  if (shown) {
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    atk_state_set_add_state(set, ATK_STATE_SHOWING);
  }
  if (n.Kind == TNode::kFrame && form && form->Active) {
    atk_state_set_add_state(set, ATK_STATE_ACTIVE);
  }
  if (n.Button) {
    atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
    if (n.Focused && form && form->Active) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  }
  return set;
}

static void valmoro_accessible_class_init(ValmoroAccessibleClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = valmoro_accessible_finalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = valmoro_accessible_get_n_children;
  atk->ref_child = valmoro_accessible_ref_child;
  atk->get_index_in_parent = valmoro_accessible_get_index_in_parent;
  atk->ref_state_set = valmoro_accessible_ref_state_set;
}

static void valmoro_window_init(ValmoroWindow*) {}
static void valmoro_window_class_init(ValmoroWindowClass*) {}
static void valmoro_window_window_init(AtkWindowIface*) {}

static void valmoro_accessible_get_extents(AtkComponent* component, gint* x, gint* y, gint* width,
                                           gint* height, AtkCoordType type) {
  const TNode& n = NodeOf(component);
  if (n.Kind == TNode::kApp) {
    if (x) *x = 0;
    if (y) *y = 0;
    if (width) *width = 0;
    if (height) *height = 0;
    return;
  }
  Extents(n, x, y, width, height, type);
}

static void valmoro_accessible_component_init(AtkComponentIface* iface) {
  iface->get_extents = valmoro_accessible_get_extents;
}

static gint valmoro_accessible_get_n_actions(AtkAction* action) {
  return NodeOf(action).Button ? 1 : 0;
}

static gboolean valmoro_accessible_do_action(AtkAction* action, gint i) {
  const TNode& n = NodeOf(action);
  if (!n.Button || i != 0) return FALSE;
  host->Click(n.Form, n.Index);
  return TRUE;
}

static const gchar* valmoro_accessible_action_name(AtkAction* action, gint i) {
  return NodeOf(action).Button && i == 0 ? "click" : nullptr;
}

static const gchar* valmoro_accessible_action_localized_name(AtkAction* action, gint i) {
  return NodeOf(action).Button && i == 0 ? "klik" : nullptr;
}

static void valmoro_accessible_action_init(AtkActionIface* iface) {
  iface->do_action = valmoro_accessible_do_action;
  iface->get_n_actions = valmoro_accessible_get_n_actions;
  iface->get_name = valmoro_accessible_action_name;
  iface->get_localized_name = valmoro_accessible_action_localized_name;
}

}  // extern "C"

namespace {

// --- ATK's utility: the root, and the bridge's listeners on the objects' signals ------------

struct TListener {
  guint Signal;
  gulong Hook;
};
std::map<guint, TListener>& listeners = *new std::map<guint, TListener>;
guint lastListener = 0;

AtkObject* Root() {
  return root;
}
const gchar* ToolkitName() {
  return "Valmoro";
}
const gchar* ToolkitVersion() {
  return VALMORO_VERSION;
}

bool replayQueued = false;

bool Listened() {
  return !listeners.empty();
}

// The active window told of again, for a screen reader that has only now come to listen.
gboolean Replay(gpointer) {
  replayQueued = false;
  for (TFrame& f : frames) {
    if (f.Object && f.Last.Active && !f.Heard) Activated(f);
  }
  return G_SOURCE_REMOVE;
}

// The bridge names what it listens to as "toolkit:type:signal", as GTK takes it.  It listens
// only once it knows of a screen reader, which it learns from the accessibility bus a while
// after it started (or when one starts later): what was told before went to nobody.  So once
// the listeners it adds at once are all in, the active window is told of again.
guint AddListener(GSignalEmissionHook listener, const gchar* event) {
  if (!replayQueued) {
    replayQueued = true;
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, Replay, nullptr, nullptr);
  }
  gchar** parts = g_strsplit(event, ":", 3);
  guint id = 0;
  if (g_strv_length(parts) == 3) {
    const GType type = g_type_from_name(parts[1]);
    const guint signal = type ? g_signal_lookup(parts[2], type) : 0;
    if (signal != 0) {
      const gulong hook = g_signal_add_emission_hook(signal, 0, listener, g_strdup(event), g_free);
      id = ++lastListener;
      listeners[id] = {signal, hook};
    }
  }
  g_strfreev(parts);
  return id;
}

void RemoveListener(guint id) {
  const auto it = listeners.find(id);
  if (it == listeners.end()) return;
  g_signal_remove_emission_hook(it->second.Signal, it->second.Hook);
  listeners.erase(it);
}

}  // namespace

namespace {

// --- the accessibility bus coming and going ---------------------------------------------------

constexpr const char* kA11yBus = "org.a11y.Bus";

// The tree made anew from the model, the objects of any tree before it let go.
void BuildTree() {
  std::vector<AtkObject*> old;
  if (root) old.push_back(root);
  for (TFrame& f : frames) {
    old.push_back(f.Object);
    for (const auto& [index, object] : f.Controls) old.push_back(object);
    if (f.List) old.push_back(f.List);
    old.insert(old.end(), f.Items.begin(), f.Items.end());
    old.insert(old.end(), f.Notices.begin(), f.Notices.end());
  }
  frames.clear();
  root = Make(TNode::kApp, ATK_ROLE_APPLICATION, -1, nullptr);
  {
    const std::lock_guard<std::mutex> hold(host->Model->Lock);
    SetName(root, host->Model->Title.empty() ? "Valmoro" : host->Model->Title);
  }
  Sync(nullptr);
  // Each child holds its parent, so each goes with the last of its children; the old bridge
  // may keep its root, which then has none.
  for (AtkObject* object : old) NodeOf(object).Children.clear();
  for (AtkObject* object : old) g_object_unref(object);
}

bool attached = false;
// The session bus's unique name of the launcher whose bus the bridge is on; empty before the
// watch first told of it.
std::string attachedTo;

// The bridge on the accessibility bus the session names now; false where it cannot reach one.
bool Attach() {
  if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) return false;
  attached = true;
  return true;
}

void Detach() {
  if (!attached) return;
  attached = false;
  atk_bridge_adaptor_cleanup();
  // The bridge leaves its marks on the objects it served (their numbers on the old bus, which
  // the next bridge would take for its own): the next one is given a tree of new objects.  Its
  // windows are told to nobody until a screen reader on the next bus listens, and then the
  // active window and its focus are told again.
  BuildTree();
}

void BusAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer) {
  if (attached && attachedTo.empty()) {
    // The launcher the bridge found as it started.
    attachedTo = owner;
    return;
  }
  if (attached && attachedTo == owner) return;
  // A new launcher, with a new bus: the old one is gone even where its end went unheard.
  Detach();
  attachedTo = owner;
  Attach();
}

void BusVanished(GDBusConnection* connection, const gchar*, gpointer) {
  // Also told when the session bus itself is gone: nothing more can be heard of then.
  if (connection) Detach();
}

// Watches the launcher's name on a session bus connection of the loop's own, which never ends
// the program when the session bus goes (the shared one would).  False where it cannot.
bool WatchBus(std::string& reason) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* session =
      address
          ? g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error)
          : nullptr;
  g_free(address);
  if (!session) {
    reason = std::string("the session bus cannot be watched: ") + error->message;
    g_error_free(error);
    return false;
  }
  g_dbus_connection_set_exit_on_close(session, FALSE);
  // Kept as long as the loop runs, which is as long as the program.
  g_bus_watch_name_on_connection(session, kA11yBus, G_BUS_NAME_WATCHER_FLAGS_NONE, BusAppeared,
                                 BusVanished, nullptr, nullptr);
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool valmoro_access_run(const ax::THost* given,
                                                                          std::string* reason) {
  host = given;
  // The types the bridge listens on exist before it asks for them by name.
  g_type_ensure(ATK_TYPE_OBJECT);
  g_type_ensure(ATK_TYPE_WINDOW);
  g_type_ensure(ATK_TYPE_COMPONENT);
  g_type_ensure(valmoro_window_get_type());
  auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
  util->get_root = Root;
  util->get_toolkit_name = ToolkitName;
  util->get_toolkit_version = ToolkitVersion;
  util->add_global_event_listener = AddListener;
  util->remove_global_event_listener = RemoveListener;
  util->add_key_event_listener = AddKeyListener;
  util->remove_key_event_listener = RemoveKeyListener;

  // The whole tree stands before the bridge registers the program on the accessibility bus,
  // which it finds through the session.
  BuildTree();
  if (!Attach()) {
    *reason = "the AT-SPI bridge could not reach the accessibility bus";
    return false;
  }
  // The bus's comings and goings are told in the loop below, the first report naming the
  // launcher the bridge has just reached.
  if (std::string why; !WatchBus(why)) {
    std::fprintf(stderr,
                 "valmoro: screen reader: %s; a restarted accessibility bus is not "
                 "followed\n",
                 why.c_str());
  }
  // This thread is the only one that uses GLib: the default context is its own.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return true;
}

extern "C" __attribute__((visibility("default"))) void valmoro_access_changed() {
  // One idle call however many changes come before it runs; it reads them all.
  if (!syncQueued.exchange(true)) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, Sync, nullptr, nullptr);
  }
}
