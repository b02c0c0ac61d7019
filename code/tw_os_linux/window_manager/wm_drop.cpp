// The windows' drop target: XDND version 5. Enter records the source's types, Position is
// answered with the copy action while an intake type is offered, Drop reads every offered type
// through the selection reads the clipboard uses (bounded, with the drop's time stamp). A drop
// of paths alone is answered at once; any other is judged by a worker (files read, links
// fetched) and answered by the first gathering after it ends. A Leave during the reads ends
// them with nothing.
#include <stdlib.h>
#include <string.h>

#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"
#include "tw_os_linux/window_manager/os_wm_linux.h"

#define OS_LNX_XDND_VERSION 5
// All X reads of one drop end by this long after it.
#define OS_LNX_DROP_READ_US 5000000ull
#define OS_LNX_DROP_TYPE_CAP 64

#define OS_LNX_DROP_ATOM_LIST(X)                                                                          \
  X(XdndAware) X(XdndEnter) X(XdndPosition) X(XdndStatus) X(XdndLeave) X(XdndDrop) X(XdndFinished)        \
  X(XdndSelection) X(XdndTypeList) X(XdndActionCopy)

enum OS_LNX_DropAtom : u32 {
#define OS_LNX_DROP_ATOM_ENUM(name) OS_LNX_DropAtom_##name,
  OS_LNX_DROP_ATOM_LIST(OS_LNX_DROP_ATOM_ENUM)
#undef OS_LNX_DROP_ATOM_ENUM
  OS_LNX_DropAtom_COUNT
};

static const char *os_lnx_drop_atom_names[] = {
#define OS_LNX_DROP_ATOM_NAME(name) #name,
    OS_LNX_DROP_ATOM_LIST(OS_LNX_DROP_ATOM_NAME)
#undef OS_LNX_DROP_ATOM_NAME
};

// In OS_LNX_DropType order.
static const char *os_lnx_drop_type_names[OS_LNX_DropType_COUNT] = {
    "text/uri-list", "text/x-moz-url", "_NETSCAPE_URL", "text/html", "image/png", "image/jpeg", "image/gif", "image/bmp",
};

struct OS_LNX_Drop {
  xcb_atom_t atoms[OS_LNX_DropAtom_COUNT];
  xcb_atom_t types[OS_LNX_DropType_COUNT];
  // The drag over one of the windows, from Enter to Leave or Drop.
  b32 active;
  xcb_window_t source;
  xcb_window_t target;
  b32 offered[OS_LNX_DropType_COUNT];
  i32 root_x, root_y;
  // Set when the source left while its data was being read.
  b32 aborted;
  xcb_timestamp_t time;
};

static OS_LNX_Drop os_lnx_drop;
static b32 os_lnx_drop_ready;

void OS_LNX_DropInit(void) {
  OS_LNX_WMState *wm = os_lnx_wm;
  if (!wm || !wm->connection) return;
  xcb_connection_t *c = wm->connection;
  MemoryZeroStruct(&os_lnx_drop);
  xcb_intern_atom_cookie_t atom_cookies[OS_LNX_DropAtom_COUNT];
  xcb_intern_atom_cookie_t type_cookies[OS_LNX_DropType_COUNT];
  for (u32 i = 0; i < OS_LNX_DropAtom_COUNT; i += 1) {
    atom_cookies[i] = xcb_intern_atom(c, 0, (u16)strlen(os_lnx_drop_atom_names[i]), os_lnx_drop_atom_names[i]);
  }
  for (u32 i = 0; i < OS_LNX_DropType_COUNT; i += 1) {
    type_cookies[i] = xcb_intern_atom(c, 0, (u16)strlen(os_lnx_drop_type_names[i]), os_lnx_drop_type_names[i]);
  }
  for (u32 i = 0; i < OS_LNX_DropAtom_COUNT; i += 1) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, atom_cookies[i], 0);
    os_lnx_drop.atoms[i] = reply ? reply->atom : (xcb_atom_t)XCB_ATOM_NONE;
    free(reply);
  }
  for (u32 i = 0; i < OS_LNX_DropType_COUNT; i += 1) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, type_cookies[i], 0);
    os_lnx_drop.types[i] = reply ? reply->atom : (xcb_atom_t)XCB_ATOM_NONE;
    free(reply);
  }
  os_lnx_drop_ready = 1;
}

static xcb_atom_t OS_LNX_DropAtomOf(u32 atom) { return os_lnx_drop.atoms[atom]; }

void OS_LNX_DropRegisterWindow(u32 window) {
  if (!os_lnx_drop_ready) return;
  u32 version = OS_LNX_XDND_VERSION;
  xcb_change_property(os_lnx_wm->connection, XCB_PROP_MODE_REPLACE, window, OS_LNX_DropAtomOf(OS_LNX_DropAtom_XdndAware),
                      XCB_ATOM_ATOM, 32, 1, &version);
}

static void OS_LNX_DropSend(xcb_window_t to, u32 atom, u32 d1, u32 d2, u32 d3, u32 d4) {
  xcb_client_message_event_t m = {};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = to;
  m.type = OS_LNX_DropAtomOf(atom);
  m.data.data32[0] = os_lnx_drop.target;
  m.data.data32[1] = d1;
  m.data.data32[2] = d2;
  m.data.data32[3] = d3;
  m.data.data32[4] = d4;
  xcb_send_event(os_lnx_wm->connection, 0, to, XCB_EVENT_MASK_NO_EVENT, (const char *)&m);
  xcb_flush(os_lnx_wm->connection);
}

static void OS_LNX_DropNoteType(xcb_atom_t atom) {
  for (u32 t = 0; t < OS_LNX_DropType_COUNT; t += 1) {
    if (atom != XCB_ATOM_NONE && atom == os_lnx_drop.types[t]) os_lnx_drop.offered[t] = 1;
  }
}

static b32 OS_LNX_DropAnyOffered(void) {
  for (u32 t = 0; t < OS_LNX_DropType_COUNT; t += 1) {
    if (os_lnx_drop.offered[t]) return 1;
  }
  return 0;
}

static void OS_LNX_DropEnter(xcb_client_message_event_t *e) {
  xcb_connection_t *c = os_lnx_wm->connection;
  MemoryZero(os_lnx_drop.offered, sizeof(os_lnx_drop.offered));
  os_lnx_drop.active = 1;
  os_lnx_drop.aborted = 0;
  os_lnx_drop.source = e->data.data32[0];
  os_lnx_drop.target = e->window;
  if (e->data.data32[1] & 1) {
    // More than three types: the source lists them on its window.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c,
        xcb_get_property(c, 0, os_lnx_drop.source, OS_LNX_DropAtomOf(OS_LNX_DropAtom_XdndTypeList), XCB_ATOM_ATOM, 0,
                         OS_LNX_DROP_TYPE_CAP),
        0);
    if (reply && reply->format == 32) {
      u32 count = (u32)(xcb_get_property_value_length(reply) / 4);
      const u32 *atoms = (const u32 *)xcb_get_property_value(reply);
      for (u32 i = 0; i < count; i += 1) OS_LNX_DropNoteType(atoms[i]);
    }
    free(reply);
  } else {
    for (u32 i = 2; i < 5; i += 1) OS_LNX_DropNoteType(e->data.data32[i]);
  }
}

// A Leave from the source of the drop being read ends its reads.
static b32 OS_LNX_DropAbortTest(xcb_generic_event_t *event) {
  if (event && (event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
    xcb_client_message_event_t *e = (xcb_client_message_event_t *)event;
    if (e->format == 32 && e->type == OS_LNX_DropAtomOf(OS_LNX_DropAtom_XdndLeave) &&
        e->data.data32[0] == os_lnx_drop.source) {
      os_lnx_drop.aborted = 1;
    }
  }
  return os_lnx_drop.aborted;
}

// At shut-down a drop still being judged (its fetches may take seconds) is waited for this long
// and then left to end by itself.
#define OS_LNX_DROP_SHUTDOWN_WAIT_US 100000ull

enum OS_LNX_DropJobState : u32 {
  OS_LNX_DropJobState_Running = 0,
  OS_LNX_DropJobState_Done = 1,       // result written; the worker still wakes the wait
  OS_LNX_DropJobState_Finished = 2,   // the worker touches nothing more
  OS_LNX_DropJobState_Abandoned = 3,  // the window manager shut down; the worker frees the job
};

// A drop being judged beside the frame thread. The worker writes result and then the state; the
// frame thread reads them after Done and alone touches the rest.
struct OS_LNX_DropJob {
  Arena *arena;  // owns the job, the data and the result
  OS_LNX_DropData data;
  OS_LNX_DropResult result;
  u32 state;  // OS_LNX_DropJobState, atomic
  OS_Handle thread;
  xcb_window_t source;
  xcb_window_t target;
  i32 root_x, root_y;
  b32 left;  // the source left meanwhile and waits for no answer
};

static OS_LNX_DropJob *os_lnx_drop_job;

static void OS_LNX_DropJobRun(void *param) {
  OS_SetThreadName(Str8Lit("drop intake"));
  OS_LNX_DropJob *job = (OS_LNX_DropJob *)param;
  job->result = OS_LNX_DropIntake(job->arena, &job->data);
  u32 running = OS_LNX_DropJobState_Running;
  if (__atomic_compare_exchange_n(&job->state, &running, (u32)OS_LNX_DropJobState_Done, 0, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    OS_LNX_WakeWait();
    __atomic_store_n(&job->state, (u32)OS_LNX_DropJobState_Finished, __ATOMIC_RELEASE);
  } else {
    ArenaRelease(job->arena);
  }
}

// Pushes the event of an accepted drop (copied into the gathering's arena) and answers the source.
static void OS_LNX_DropDeliver(const OS_LNX_DropResult *result, xcb_window_t source, xcb_window_t target,
                               i32 root_x, i32 root_y) {
  xcb_connection_t *c = os_lnx_wm->connection;
  Arena *event_arena = OS_LNX_EventArena();
  OS_Window *window = OS_LNX_WindowFromNative(target);
  b32 delivered = 0;
  if (result->accepted && window && event_arena) {
    OS_Event *event = OS_LNX_PushEvent(OS_EventKind_FileDrop, window);
    if (event) {
      xcb_translate_coordinates_reply_t *at = xcb_translate_coordinates_reply(
          c, xcb_translate_coordinates(c, os_lnx_wm->root, target, (i16)root_x, (i16)root_y), 0);
      if (at) event->position = Vec2F32{(f32)at->dst_x, (f32)at->dst_y};
      free(at);
      if (result->image_bytes.size) {
        Str8 bytes = PushStr8Copy(event_arena, result->image_bytes);
        event->drop.image_bytes = bytes.str;
        event->drop.image_size = bytes.size;
        event->drop.image_name = PushStr8Copy(event_arena, result->image_name);
      } else {
        for (Str8Node *n = result->paths.first; n; n = n->next) {
          Str8ListPush(event_arena, &event->drop.paths, PushStr8Copy(event_arena, n->string));
        }
        event->drop.link_failed = result->link_failed;
      }
      delivered = 1;
    }
  }
  xcb_window_t saved = os_lnx_drop.target;
  os_lnx_drop.target = target;
  xcb_atom_t action = delivered ? OS_LNX_DropAtomOf(OS_LNX_DropAtom_XdndActionCopy) : (xcb_atom_t)XCB_ATOM_NONE;
  OS_LNX_DropSend(source, OS_LNX_DropAtom_XdndFinished, delivered ? 1 : 0, action, 0, 0);
  os_lnx_drop.target = saved;
}

void OS_LNX_DropPoll(void) {
  OS_LNX_DropJob *job = os_lnx_drop_job;
  if (!job || __atomic_load_n(&job->state, __ATOMIC_ACQUIRE) == OS_LNX_DropJobState_Running || !OS_LNX_EventArena()) {
    return;
  }
  OS_ThreadJoin(job->thread, U64Max);
  os_lnx_drop_job = 0;
  if (!job->left) OS_LNX_DropDeliver(&job->result, job->source, job->target, job->root_x, job->root_y);
  ArenaRelease(job->arena);
}

void OS_LNX_DropShutdown(void) {
  OS_LNX_DropJob *job = os_lnx_drop_job;
  if (!job) return;
  os_lnx_drop_job = 0;
  if (OS_ThreadJoin(job->thread, OS_NowMicroseconds() + OS_LNX_DROP_SHUTDOWN_WAIT_US)) {
    ArenaRelease(job->arena);
    return;
  }
  u32 running = OS_LNX_DropJobState_Running;
  if (__atomic_compare_exchange_n(&job->state, &running, (u32)OS_LNX_DropJobState_Abandoned, 0, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    return;
  }
  // It finished just now and is only waking the wait, whose descriptor is still open.
  while (__atomic_load_n(&job->state, __ATOMIC_ACQUIRE) != OS_LNX_DropJobState_Finished) OS_SleepMilliseconds(1);
  ArenaRelease(job->arena);
}

// Reads every offered type of the drop within one bound, then answers a drop of paths alone at
// once and hands any other to a worker.
static void OS_LNX_DropRun(void) {
  Arena *arena = ArenaAlloc(ArenaParams{0, MB(64), KB(64), 0, ARENA_SITE});
  OS_LNX_DropJob *job = PushStruct(arena, OS_LNX_DropJob);
  job->arena = arena;
  job->source = os_lnx_drop.source;
  job->target = os_lnx_drop.target;
  job->root_x = os_lnx_drop.root_x;
  job->root_y = os_lnx_drop.root_y;
  u64 deadline = OS_NowMicroseconds() + OS_LNX_DROP_READ_US;
  OS_LNX_SelectionSetAbort(OS_LNX_DropAbortTest);
  for (u32 type = 0; type < OS_LNX_DropType_COUNT && !os_lnx_drop.aborted; type += 1) {
    job->data.offered[type] = os_lnx_drop.offered[type];
    if (!os_lnx_drop.offered[type]) continue;
    OS_LNX_ClipRead read = OS_LNX_SelectionConvert(arena, OS_LNX_DropAtomOf(OS_LNX_DropAtom_XdndSelection),
                                                   os_lnx_drop.types[type], os_lnx_drop.time, deadline, 1);
    if (read.ok && read.format == 8) job->data.bytes[type] = read.data;
  }
  OS_LNX_SelectionSetAbort(0);
  // A source that left has ended the drag on its side and waits for nothing.
  if (os_lnx_drop.aborted) {
    ArenaRelease(arena);
    return;
  }
  OS_LNX_DropResult path_only = {};
  if (OS_LNX_DropPathOnly(arena, &job->data, &path_only)) {
    OS_LNX_DropDeliver(&path_only, job->source, job->target, job->root_x, job->root_y);
    ArenaRelease(arena);
    return;
  }
  job->thread = OS_ThreadLaunch(OS_LNX_DropJobRun, job);
  if (OS_HandleIsZero(job->thread)) {
    OS_LNX_DropResult none = {};
    OS_LNX_DropDeliver(&none, job->source, job->target, job->root_x, job->root_y);
    ArenaRelease(arena);
    return;
  }
  os_lnx_drop_job = job;
}

b32 OS_LNX_DropHandleMessage(xcb_client_message_event_t *e) {
  if (!os_lnx_drop_ready || e->format != 32) return 0;
  xcb_atom_t type = e->type;
  OS_LNX_Drop *drop = &os_lnx_drop;
  if (type == OS_LNX_DropAtomOf(OS_LNX_DropAtom_XdndEnter)) {
    if (OS_LNX_WindowFromNative(e->window)) OS_LNX_DropEnter(e);
    return 1;
  }
  if (type == OS_LNX_DropAtomOf(OS_LNX_DropAtom_XdndPosition)) {
    if (!drop->active || e->data.data32[0] != drop->source) return 1;
    drop->root_x = (i32)(e->data.data32[2] >> 16);
    drop->root_y = (i32)(e->data.data32[2] & 0xFFFF);
    b32 accept = OS_LNX_DropAnyOffered();
    xcb_atom_t action = accept ? OS_LNX_DropAtomOf(OS_LNX_DropAtom_XdndActionCopy) : (xcb_atom_t)XCB_ATOM_NONE;
    // Bit 1: positions are wanted everywhere, since the whole window is one target.
    OS_LNX_DropSend(drop->source, OS_LNX_DropAtom_XdndStatus, accept ? 3u : 2u, 0, 0, action);
    return 1;
  }
  if (type == OS_LNX_DropAtomOf(OS_LNX_DropAtom_XdndLeave)) {
    if (e->data.data32[0] == drop->source) drop->active = 0;
    if (os_lnx_drop_job && e->data.data32[0] == os_lnx_drop_job->source) os_lnx_drop_job->left = 1;
    return 1;
  }
  if (type == OS_LNX_DropAtomOf(OS_LNX_DropAtom_XdndDrop)) {
    OS_Window *window = OS_LNX_WindowFromNative(e->window);
    if (!drop->active || e->data.data32[0] != drop->source || !window || os_lnx_drop_job) {
      // A drop without its Enter, or while another is still judged, is refused at once, so its
      // source does not wait.
      OS_LNX_DropResult none = {};
      OS_LNX_DropDeliver(&none, e->data.data32[0], e->window, 0, 0);
      drop->active = 0;
      return 1;
    }
    drop->time = e->data.data32[2];
    OS_LNX_DropRun();
    drop->active = 0;
    return 1;
  }
  return 0;
}
