// The clipboard on X11: the CLIPBOARD selection, owned by a hidden window that answers other
// programs' requests from the event loop, and read with bounded waits on the connection or, for
// a paste, on a connection of its own beside the frame; the owner's targets follow each change.
// Text can also go through a registered provider (tests put a fake in).
#include <poll.h>
#include <stdlib.h>
#include <string.h>

#include <xcb/xfixes.h>

#include "tw_os/os_clipboard.h"
#include "tw_os/os_file.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"
#include "tw_os_linux/window_manager/os_wm_linux.h"

static OS_ClipboardProvider os_lnx_clipboard_custom;
static b32 os_lnx_clipboard_custom_set;
static u64 os_lnx_clipboard_read_cap = OS_READ_SIZE_CAP;

void OS_ClipboardProviderSet(const OS_ClipboardProvider *provider) {
  os_lnx_clipboard_custom_set = provider != 0;
  if (provider) os_lnx_clipboard_custom = *provider;
}

void OS_ClipboardSetReadCap(u64 cap) { os_lnx_clipboard_read_cap = cap; }

////////////////////////////////
// State

#define OS_LNX_CLIP_ATOM_LIST(X)                                                                          \
  X(CLIPBOARD, "CLIPBOARD") X(TARGETS, "TARGETS") X(TIMESTAMP, "TIMESTAMP") X(MULTIPLE, "MULTIPLE")      \
  X(INCR, "INCR") X(ATOM_PAIR, "ATOM_PAIR") X(UTF8_STRING, "UTF8_STRING")                                \
  X(TEXT_PLAIN_UTF8, "text/plain;charset=utf-8") X(IMAGE_PNG, "image/png") X(IMAGE_JPEG, "image/jpeg")    \
  X(IMAGE_GIF, "image/gif") X(IMAGE_WEBP, "image/webp") X(IMAGE_BMP, "image/bmp")                        \
  X(PROPERTY, "ORLET_CLIPBOARD") X(TARGETS_PROPERTY, "ORLET_CLIPBOARD_TARGETS")

enum OS_LNX_ClipAtom : u32 {
#define OS_LNX_CLIP_ATOM_ENUM(name, text) OS_LNX_ClipAtom_##name,
  OS_LNX_CLIP_ATOM_LIST(OS_LNX_CLIP_ATOM_ENUM)
#undef OS_LNX_CLIP_ATOM_ENUM
  OS_LNX_ClipAtom_COUNT
};

static const char *os_lnx_clip_atom_names[] = {
#define OS_LNX_CLIP_ATOM_NAME(name, text) text,
    OS_LNX_CLIP_ATOM_LIST(OS_LNX_CLIP_ATOM_NAME)
#undef OS_LNX_CLIP_ATOM_NAME
};

// What this program offers while it owns the selection. A content lives in its own arena and
// stays alive while transfers still read it after ownership moved on.
#define OS_LNX_CLIP_TARGET_CAP 4
struct OS_LNX_ClipContent {
  OS_LNX_ClipContent *next_free;
  Arena *arena;
  u32 refs;
  b32 is_text;
  Str8 text;  // UTF-8
  u32 image_count;
  u32 image_atoms[OS_LNX_CLIP_TARGET_CAP];  // OS_LNX_ClipAtom; made into targets when offered
  xcb_atom_t image_targets[OS_LNX_CLIP_TARGET_CAP];
  Str8 image_data[OS_LNX_CLIP_TARGET_CAP];
};

// An image's forms made ready beside the window manager's thread, offered on it.
struct OS_ClipboardImage {
  OS_LNX_ClipContent *content;
};

// An incremental transfer to another program: one piece each time it deletes the property. A
// requestor whose window is destroyed (or that the server no longer knows) is dropped at once,
// one that takes no piece within the wait at the next event; as many run as are asked for.
#define OS_LNX_CLIP_TRANSFER_WAIT_US 5000000ull
static u64 os_lnx_clip_transfer_wait_us = OS_LNX_CLIP_TRANSFER_WAIT_US;
struct OS_LNX_ClipTransfer {
  OS_LNX_ClipTransfer *next;
  xcb_window_t requestor;
  xcb_atom_t property;
  xcb_atom_t type;
  OS_LNX_ClipContent *content;
  Str8 data;
  u64 offset;
  b32 last_piece_sent;  // the closing empty piece went out
  u64 last_activity_us;
};

struct OS_LNX_DeferredEvent {
  OS_LNX_DeferredEvent *next;
  xcb_generic_event_t *event;
};

// Where a read's answers arrive: the window manager's connection and hidden window (shared), or
// the connection and window of a paste read beside the frame. Atoms are the server's, the same
// on every connection.
#define OS_LNX_CLIP_CANCEL_POLL_MS 20
struct OS_LNX_ClipReader {
  xcb_connection_t *connection;
  xcb_window_t window;
  xcb_atom_t atoms[OS_LNX_ClipAtom_COUNT];
  b32 shared;
  u32 *cancel;  // atomic; beside the frame: set when the read is given up
};

struct OS_LNX_Clipboard {
  xcb_window_t window;
  xcb_atom_t atoms[OS_LNX_ClipAtom_COUNT];
  u8 xfixes_event_base;  // 0 without XFixes
  u64 change_count;
  u64 requests_seen;  // SelectionRequests that reached the hidden window
  OS_LNX_ClipContent *owned;  // null when another program (or nobody) owns the selection
  xcb_timestamp_t owned_time;
  OS_LNX_ClipTransfer *transfers;  // under way
  OS_LNX_ClipTransfer *transfers_free;
  u64 piece_bytes;  // largest piece put into one property
  // Events that arrived during a clipboard wait, handed to the next gathering in order.
  OS_LNX_DeferredEvent *deferred_first;
  OS_LNX_DeferredEvent *deferred_last;
  OS_LNX_DeferredEvent *deferred_free;
  OS_LNX_ClipReader reader;  // the hidden window's reads
  // The owner's targets, asked for after each change (see "What the owner offers").
  xcb_window_t targets_window;
  u64 targets_asks;
  u64 targets_asked_change;
  u64 targets_asked_us;  // 0: no request in flight
  b32 targets_known;
  u64 targets_known_change;
  u64 targets_known_us;
  b32 targets_offer_image;
};

static OS_LNX_Clipboard *os_lnx_clip;

static void OS_LNX_ClipAskTargets(void);
static void OS_LNX_ClipTargetsChanged(void);
static void OS_LNX_ClipTargetsAnswered(xcb_selection_notify_event_t *e);

static xcb_atom_t OS_LNX_ClipAtomOf(u32 atom) { return os_lnx_clip->atoms[atom]; }

static void OS_LNX_ClipContentRelease(OS_LNX_ClipContent *content) {
  if (!content) return;
  Assert(content->refs > 0);
  content->refs -= 1;
  if (content->refs == 0) ArenaRelease(content->arena);
}

void OS_LNX_ClipboardInit(void) {
  OS_LNX_WMState *wm = os_lnx_wm;
  if (!wm || !wm->connection || os_lnx_clip) return;
  xcb_connection_t *c = wm->connection;
  OS_LNX_Clipboard *clip = PushStruct(wm->arena, OS_LNX_Clipboard);
  os_lnx_clip = clip;

  xcb_intern_atom_cookie_t cookies[OS_LNX_ClipAtom_COUNT];
  for (u32 i = 0; i < OS_LNX_ClipAtom_COUNT; i += 1) {
    cookies[i] = xcb_intern_atom(c, 0, (u16)strlen(os_lnx_clip_atom_names[i]), os_lnx_clip_atom_names[i]);
  }
  for (u32 i = 0; i < OS_LNX_ClipAtom_COUNT; i += 1) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookies[i], 0);
    clip->atoms[i] = reply ? reply->atom : (xcb_atom_t)XCB_ATOM_NONE;
    free(reply);
  }

  // A hidden window owns the selection and receives the properties of reads.
  clip->window = xcb_generate_id(c);
  u32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, clip->window, wm->root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  clip->targets_window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, clip->targets_window, wm->root, -10, -10, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, 0);
  clip->reader.connection = c;
  clip->reader.window = clip->window;
  clip->reader.shared = 1;
  MemoryCopy(clip->reader.atoms, clip->atoms, sizeof(clip->atoms));

  // Pieces stay well below the largest request the server takes.
  u64 max_request = (u64)xcb_get_maximum_request_length(c) * 4;
  clip->piece_bytes = Min(max_request > 1024 ? max_request - 1024 : max_request / 2, (u64)KB(256));

  const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (xfixes && xfixes->present) {
    xcb_xfixes_query_version_reply_t *version =
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), 0);
    if (version) {
      clip->xfixes_event_base = xfixes->first_event;
      xcb_xfixes_select_selection_input(c, clip->window, OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_CLIPBOARD),
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                            XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                            XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
    free(version);
  }
  OS_LNX_ClipAskTargets();  // what the owner at start offers
}

void OS_LNX_ClipboardShutdown(void) {
  OS_LNX_Clipboard *clip = os_lnx_clip;
  if (!clip) return;
  for (OS_LNX_ClipTransfer *t = clip->transfers; t; t = t->next) OS_LNX_ClipContentRelease(t->content);
  OS_LNX_ClipContentRelease(clip->owned);
  for (OS_LNX_DeferredEvent *d = clip->deferred_first; d; d = d->next) free(d->event);
  if (os_lnx_wm && os_lnx_wm->connection) {
    xcb_destroy_window(os_lnx_wm->connection, clip->window);
    xcb_destroy_window(os_lnx_wm->connection, clip->targets_window);
  }
  os_lnx_clip = 0;  // the record itself lives in the window manager's arena
}

u64 OS_ClipboardChangeCount(void) { return os_lnx_clip ? os_lnx_clip->change_count : 0; }
u64 OS_LNX_ClipboardRequestsSeen(void) { return os_lnx_clip ? os_lnx_clip->requests_seen : 0; }
u32 OS_LNX_ClipboardTransfersActive(void) {
  u32 count = 0;
  for (OS_LNX_ClipTransfer *t = os_lnx_clip ? os_lnx_clip->transfers : 0; t; t = t->next) count += 1;
  return count;
}
void OS_LNX_ClipboardSetTransferWait(u64 wait_us) { os_lnx_clip_transfer_wait_us = wait_us; }
u32 OS_LNX_ClipboardWindow(void) { return os_lnx_clip ? os_lnx_clip->window : 0; }

////////////////////////////////
// Deferred events

static void OS_LNX_ClipDefer(xcb_generic_event_t *event) {
  OS_LNX_Clipboard *clip = os_lnx_clip;
  OS_LNX_DeferredEvent *node = clip->deferred_free;
  if (node) {
    clip->deferred_free = node->next;
  } else {
    node = PushStruct(os_lnx_wm->arena, OS_LNX_DeferredEvent);
  }
  node->next = 0;
  node->event = event;
  if (clip->deferred_last) {
    clip->deferred_last->next = node;
  } else {
    clip->deferred_first = node;
  }
  clip->deferred_last = node;
}

xcb_generic_event_t *OS_LNX_ClipboardTakeDeferred(void) {
  OS_LNX_Clipboard *clip = os_lnx_clip;
  if (!clip || !clip->deferred_first) return 0;
  OS_LNX_DeferredEvent *node = clip->deferred_first;
  clip->deferred_first = node->next;
  if (!clip->deferred_first) clip->deferred_last = 0;
  xcb_generic_event_t *event = node->event;
  node->next = clip->deferred_free;
  clip->deferred_free = node;
  return event;
}

////////////////////////////////
// Serving other programs

static void OS_LNX_ClipSendNotify(xcb_selection_request_event_t *request, xcb_atom_t property) {
  xcb_selection_notify_event_t notify = {};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request->time;
  notify.requestor = request->requestor;
  notify.selection = request->selection;
  notify.target = request->target;
  notify.property = property;
  xcb_send_event(os_lnx_wm->connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, (const char *)&notify);
}

// STRING is Latin-1: other characters become '?'.
static Str8 OS_LNX_Latin1FromUtf8(Arena *arena, Str8 text) {
  u8 *out = PushArrayNoZero(arena, u8, text.size + 1);
  u64 n = 0;
  for (u64 i = 0; i < text.size;) {
    UnicodeDecode d = UTF8Decode(text.str + i, text.size - i, 0);
    u32 inc = d.inc ? d.inc : 1;
    out[n++] = d.codepoint <= 0xFF ? (u8)d.codepoint : (u8)'?';
    i += inc;
  }
  return Str8{out, n};
}

static Str8 OS_LNX_Utf8FromLatin1(Arena *arena, Str8 text) {
  u8 *out = PushArrayNoZero(arena, u8, text.size * 2 + 1);
  u64 n = 0;
  for (u64 i = 0; i < text.size; i += 1) n += UTF8Encode(out + n, text.str[i]);
  out[n] = 0;
  return Str8{out, n};
}

// The data and type of a target of the owned content; false for targets it does not offer.
static b32 OS_LNX_ClipDataForTarget(Arena *arena, OS_LNX_ClipContent *content, xcb_atom_t target, Str8 *data,
                                    xcb_atom_t *type) {
  if (content->is_text) {
    if (target == OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_UTF8_STRING) ||
        target == OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_TEXT_PLAIN_UTF8)) {
      *data = content->text;
      *type = target;
      return 1;
    }
    if (target == XCB_ATOM_STRING) {
      *data = OS_LNX_Latin1FromUtf8(arena, content->text);
      *type = XCB_ATOM_STRING;
      return 1;
    }
    return 0;
  }
  for (u32 i = 0; i < content->image_count; i += 1) {
    if (content->image_targets[i] == target) {
      *data = content->image_data[i];
      *type = target;
      return 1;
    }
  }
  return 0;
}

static u32 OS_LNX_ClipTargetsOf(OS_LNX_ClipContent *content, xcb_atom_t *out) {
  u32 n = 0;
  out[n++] = OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_TARGETS);
  out[n++] = OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_TIMESTAMP);
  out[n++] = OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_MULTIPLE);
  if (content->is_text) {
    out[n++] = OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_UTF8_STRING);
    out[n++] = OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_TEXT_PLAIN_UTF8);
    out[n++] = XCB_ATOM_STRING;
  } else {
    for (u32 i = 0; i < content->image_count; i += 1) out[n++] = content->image_targets[i];
  }
  return n;
}

static b32 OS_LNX_ClipStartTransfer(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, Str8 data) {
  OS_LNX_Clipboard *clip = os_lnx_clip;
  xcb_connection_t *c = os_lnx_wm->connection;
  OS_LNX_ClipTransfer *transfer = clip->transfers_free;
  if (transfer) {
    clip->transfers_free = transfer->next;
  } else {
    transfer = PushStruct(os_lnx_wm->arena, OS_LNX_ClipTransfer);
  }
  MemoryZeroStruct(transfer);
  transfer->next = clip->transfers;
  clip->transfers = transfer;
  transfer->requestor = requestor;
  transfer->property = property;
  transfer->type = type;
  transfer->content = clip->owned;
  transfer->content->refs += 1;
  transfer->data = data;
  transfer->last_activity_us = OS_NowMicroseconds();
  // The requestor's deletions of the property ask for the pieces; its window's end ends the
  // transfer.
  u32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &mask);
  u32 size = (u32)Min(data.size, (u64)0xFFFFFFFFu);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_INCR), 32, 1,
                      &size);
  return 1;
}

// Ends the transfer and returns the next one of the list. A requestor that is gone is told
// nothing more.
static OS_LNX_ClipTransfer *OS_LNX_ClipEndTransfer(OS_LNX_ClipTransfer *transfer, b32 requestor_gone) {
  OS_LNX_WMState *wm = os_lnx_wm;
  OS_LNX_Clipboard *clip = os_lnx_clip;
  // Stop hearing about the requestor unless another transfer still goes there.
  b32 other = 0;
  for (OS_LNX_ClipTransfer *t = clip->transfers; t; t = t->next) {
    if (t != transfer && t->requestor == transfer->requestor) other = 1;
  }
  if (!other && !requestor_gone && !OS_LNX_WindowFromNative(transfer->requestor) &&
      transfer->requestor != clip->window) {
    u32 mask = 0;
    xcb_change_window_attributes(wm->connection, transfer->requestor, XCB_CW_EVENT_MASK, &mask);
  }
  OS_LNX_ClipContentRelease(transfer->content);
  OS_LNX_ClipTransfer **link = &clip->transfers;
  while (*link != transfer) link = &(*link)->next;
  OS_LNX_ClipTransfer *next = transfer->next;
  *link = next;
  MemoryZeroStruct(transfer);
  transfer->next = clip->transfers_free;
  clip->transfers_free = transfer;
  return next;
}

// Ends every transfer to a requestor whose window is gone; whether there was one.
static b32 OS_LNX_ClipDropRequestor(xcb_window_t requestor) {
  b32 dropped = 0;
  for (OS_LNX_ClipTransfer *t = os_lnx_clip->transfers; t;) {
    if (t->requestor == requestor) {
      t = OS_LNX_ClipEndTransfer(t, 1);
      dropped = 1;
    } else {
      t = t->next;
    }
  }
  return dropped;
}

// Puts the answer to one target into the requestor's property; false when refused.
static b32 OS_LNX_ClipAnswerTarget(Arena *arena, xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property,
                                   b32 allow_incr) {
  OS_LNX_Clipboard *clip = os_lnx_clip;
  xcb_connection_t *c = os_lnx_wm->connection;
  OS_LNX_ClipContent *content = clip->owned;
  if (target == OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_TARGETS)) {
    xcb_atom_t targets[3 + OS_LNX_CLIP_TARGET_CAP + 3];
    u32 count = OS_LNX_ClipTargetsOf(content, targets);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32, count, targets);
    return 1;
  }
  if (target == OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_TIMESTAMP)) {
    u32 time = clip->owned_time;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &time);
    return 1;
  }
  Str8 data = {};
  xcb_atom_t type = XCB_ATOM_NONE;
  if (!OS_LNX_ClipDataForTarget(arena, content, target, &data, &type)) return 0;
  if (data.size > clip->piece_bytes) {
    return allow_incr && OS_LNX_ClipStartTransfer(requestor, property, type, data);
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, 8, (u32)data.size, data.str);
  return 1;
}

static void OS_LNX_ClipHandleRequest(xcb_selection_request_event_t *request) {
  OS_LNX_Clipboard *clip = os_lnx_clip;
  xcb_connection_t *c = os_lnx_wm->connection;
  TempArena scratch = ScratchBegin(0, 0);
  b32 ok = 0;
  // Obsolete requestors without a property, other selections and requests from before this
  // ownership are refused (server times wrap after 49 days, hence the signed difference).
  b32 usable = clip->owned && request->owner == clip->window &&
               request->selection == OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_CLIPBOARD) &&
               request->property != XCB_ATOM_NONE &&
               (request->time == XCB_CURRENT_TIME || (i32)(request->time - clip->owned_time) >= 0);
  if (usable && request->target == OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_MULTIPLE)) {
    // The property lists (target, property) pairs; each is answered in place and a refused pair
    // gets None for its property. Pieces by INCR are not offered inside MULTIPLE.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, request->requestor, request->property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), 0);
    if (reply && reply->format == 32 && reply->bytes_after == 0) {
      u32 count = (u32)(xcb_get_property_value_length(reply) / 4) & ~1u;
      xcb_atom_t *pairs = PushArray(scratch.arena, xcb_atom_t, count + 2);
      MemoryCopy(pairs, xcb_get_property_value(reply), (u64)count * 4);
      for (u32 i = 0; i + 1 < count; i += 2) {
        b32 answered = pairs[i + 1] != XCB_ATOM_NONE &&
                       pairs[i] != OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_MULTIPLE) &&
                       OS_LNX_ClipAnswerTarget(scratch.arena, request->requestor, pairs[i], pairs[i + 1], 0);
        if (!answered) pairs[i + 1] = XCB_ATOM_NONE;
      }
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property,
                          OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_ATOM_PAIR), 32, count, pairs);
      ok = 1;
    }
    free(reply);
  } else if (usable) {
    ok = OS_LNX_ClipAnswerTarget(scratch.arena, request->requestor, request->target, request->property, 1);
  }
  OS_LNX_ClipSendNotify(request, ok ? request->property : (xcb_atom_t)XCB_ATOM_NONE);
  xcb_flush(c);
  ScratchEnd(scratch);
}

// The requestor deleted the property: the next piece, or after the last one the empty piece
// that ends the transfer.
static void OS_LNX_ClipHandleTransferDelete(xcb_property_notify_event_t *e) {
  OS_LNX_Clipboard *clip = os_lnx_clip;
  xcb_connection_t *c = os_lnx_wm->connection;
  for (OS_LNX_ClipTransfer *t = clip->transfers; t; t = t->next) {
    if (t->requestor != e->window || t->property != e->atom) continue;
    if (t->last_piece_sent) {
      OS_LNX_ClipEndTransfer(t, 0);
      break;
    }
    u64 size = Min(clip->piece_bytes, t->data.size - t->offset);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, t->requestor, t->property, t->type, 8, (u32)size,
                        t->data.str + t->offset);
    t->offset += size;
    if (size == 0) t->last_piece_sent = 1;
    t->last_activity_us = OS_NowMicroseconds();
    xcb_flush(c);
    break;
  }
}

static void OS_LNX_ClipDropStaleTransfers(void) {
  u64 now = OS_NowMicroseconds();
  for (OS_LNX_ClipTransfer *t = os_lnx_clip->transfers; t;) {
    t = now - t->last_activity_us > os_lnx_clip_transfer_wait_us ? OS_LNX_ClipEndTransfer(t, 0) : t->next;
  }
}

b32 OS_LNX_ClipboardHandleEvent(xcb_generic_event_t *event) {
  OS_LNX_Clipboard *clip = os_lnx_clip;
  if (!clip) return 0;
  u8 type = event->response_type & 0x7F;
  OS_LNX_ClipDropStaleTransfers();
  if (type == XCB_SELECTION_REQUEST) {
    clip->requests_seen += 1;
    OS_LNX_ClipHandleRequest((xcb_selection_request_event_t *)event);
    return 1;
  }
  if (type == XCB_SELECTION_CLEAR) {
    xcb_selection_clear_event_t *e = (xcb_selection_clear_event_t *)event;
    if (e->owner == clip->window && e->selection == OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_CLIPBOARD)) {
      OS_LNX_ClipContentRelease(clip->owned);
      clip->owned = 0;
    }
    return 1;
  }
  if (type == XCB_PROPERTY_NOTIFY) {
    xcb_property_notify_event_t *e = (xcb_property_notify_event_t *)event;
    if (e->state == XCB_PROPERTY_DELETE) {
      for (OS_LNX_ClipTransfer *t = clip->transfers; t; t = t->next) {
        if (t->requestor == e->window) {
          OS_LNX_ClipHandleTransferDelete(e);
          return 1;
        }
      }
    }
    return e->window == clip->window;
  }
  // A requestor that went away mid-transfer: its window destroyed, or unknown to the server
  // when a piece or the event mask went to it. Other windows' ends are the window layer's.
  if (type == XCB_DESTROY_NOTIFY) {
    return OS_LNX_ClipDropRequestor(((xcb_destroy_notify_event_t *)event)->window);
  }
  if (type == 0) {
    xcb_generic_error_t *error = (xcb_generic_error_t *)event;
    return error->error_code == XCB_WINDOW && OS_LNX_ClipDropRequestor(error->resource_id);
  }
  if (type == XCB_SELECTION_NOTIFY) {
    xcb_selection_notify_event_t *e = (xcb_selection_notify_event_t *)event;
    if (e->requestor == clip->targets_window) OS_LNX_ClipTargetsAnswered(e);
    return e->requestor == clip->window || e->requestor == clip->targets_window;
  }
  if (clip->xfixes_event_base && type == clip->xfixes_event_base + XCB_XFIXES_SELECTION_NOTIFY) {
    clip->change_count += 1;
    OS_LNX_ClipTargetsChanged();
    return 1;
  }
  return 0;
}

////////////////////////////////
// Bounded waits

typedef b32 OS_LNX_ClipMatchFn(xcb_generic_event_t *event, void *user);

static OS_LNX_SelectionAbortFn *os_lnx_selection_abort;

void OS_LNX_SelectionSetAbort(OS_LNX_SelectionAbortFn *abort) { os_lnx_selection_abort = abort; }

static b32 OS_LNX_ClipReaderCancelled(OS_LNX_ClipReader *reader) {
  return reader->cancel && __atomic_load_n(reader->cancel, __ATOMIC_ACQUIRE);
}

// The first event that matches, or null when the deadline passed, the display went away or the
// read was ended (the abort test, or a cancel of a read beside the frame). On the window
// manager's connection clipboard work meanwhile is done at once and every other event waits for
// the next gathering; a reader of its own has no other events.
static xcb_generic_event_t *OS_LNX_ClipWait(OS_LNX_ClipReader *reader, OS_LNX_ClipMatchFn *match, void *user,
                                            u64 deadline_us) {
  xcb_connection_t *c = reader->connection;
  xcb_flush(c);
  for (;;) {
    if (OS_LNX_ClipReaderCancelled(reader)) return 0;
    if (reader->shared && os_lnx_selection_abort && os_lnx_selection_abort(0)) return 0;
    xcb_generic_event_t *event = xcb_poll_for_event(c);
    if (event) {
      if (match(event, user)) return event;
      if (!reader->shared) {
        free(event);
        continue;
      }
      if (os_lnx_selection_abort && os_lnx_selection_abort(event)) {
        free(event);
        return 0;
      }
      u8 type = event->response_type & 0x7F;
      u8 xfixes_base = os_lnx_clip->xfixes_event_base;
      // Transfers go on while a read waits: pieces asked for, requestors gone.
      b32 handled = (type == XCB_PROPERTY_NOTIFY || type == XCB_DESTROY_NOTIFY || type == 0) &&
                    OS_LNX_ClipboardHandleEvent(event);
      b32 ours = handled || type == XCB_SELECTION_REQUEST || type == XCB_SELECTION_CLEAR ||
                 (xfixes_base && type == xfixes_base + XCB_XFIXES_SELECTION_NOTIFY);
      if (!handled && ours) OS_LNX_ClipboardHandleEvent(event);
      if (ours) {
        free(event);
      } else {
        OS_LNX_ClipDefer(event);
      }
      continue;
    }
    if (xcb_connection_has_error(c)) return 0;
    u64 now = OS_NowMicroseconds();
    if (now >= deadline_us) return 0;
    struct pollfd fd = {xcb_get_file_descriptor(c), POLLIN, 0};
    u64 wait_ms = (deadline_us - now + 999) / 1000;
    // A cancel sets a word and wakes nothing: a reader that can be cancelled looks at it often.
    if (reader->cancel) wait_ms = Min(wait_ms, (u64)OS_LNX_CLIP_CANCEL_POLL_MS);
    poll(&fd, 1, (i32)Min(wait_ms, (u64)0x7FFFFFFF));
  }
}

struct OS_LNX_ClipNotifyMatch {
  xcb_window_t requestor;
  xcb_atom_t selection;
  xcb_atom_t target;
};

static b32 OS_LNX_ClipMatchNotify(xcb_generic_event_t *event, void *user) {
  OS_LNX_ClipNotifyMatch *m = (OS_LNX_ClipNotifyMatch *)user;
  if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return 0;
  xcb_selection_notify_event_t *e = (xcb_selection_notify_event_t *)event;
  return e->requestor == m->requestor && e->selection == m->selection && e->target == m->target;
}

static b32 OS_LNX_ClipMatchNewValue(xcb_generic_event_t *event, void *user) {
  OS_LNX_ClipReader *reader = (OS_LNX_ClipReader *)user;
  if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return 0;
  xcb_property_notify_event_t *e = (xcb_property_notify_event_t *)event;
  return e->window == reader->window && e->atom == reader->atoms[OS_LNX_ClipAtom_PROPERTY] &&
         e->state == XCB_PROPERTY_NEW_VALUE;
}

// The server's time now, from a property change on the hidden window.
static xcb_timestamp_t OS_LNX_ClipServerTime(u64 deadline_us) {
  OS_LNX_ClipReader *reader = &os_lnx_clip->reader;
  xcb_change_property(reader->connection, XCB_PROP_MODE_APPEND, reader->window, reader->atoms[OS_LNX_ClipAtom_PROPERTY],
                      XCB_ATOM_STRING, 8, 0, 0);
  xcb_generic_event_t *event = OS_LNX_ClipWait(reader, OS_LNX_ClipMatchNewValue, reader, deadline_us);
  xcb_timestamp_t time = event ? ((xcb_property_notify_event_t *)event)->time : (xcb_timestamp_t)XCB_CURRENT_TIME;
  free(event);
  return time;
}

////////////////////////////////
// Reading from another program

// Reads and deletes the property of the reader's window, refusing values above the room left.
static OS_LNX_ClipRead OS_LNX_ClipReadProperty(OS_LNX_ClipReader *reader, Arena *arena, u64 room) {
  xcb_connection_t *c = reader->connection;
  xcb_window_t window = reader->window;
  xcb_atom_t property = reader->atoms[OS_LNX_ClipAtom_PROPERTY];
  OS_LNX_ClipRead result = {};
  xcb_get_property_reply_t *head =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), 0);
  if (!head) return result;
  u64 size = head->bytes_after;
  free(head);
  if (size > room) {
    xcb_delete_property(c, window, property);
    return result;
  }
  xcb_get_property_reply_t *reply = xcb_get_property_reply(
      c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, (u32)((size + 3) / 4)), 0);
  if (!reply) return result;
  u64 length = (u64)xcb_get_property_value_length(reply);
  if (reply->bytes_after == 0 && length <= room) {
    result.ok = 1;
    result.type = reply->type;
    result.format = reply->format;
    u8 *bytes = PushArrayNoZero(arena, u8, length + 1);
    MemoryCopy(bytes, xcb_get_property_value(reply), length);
    bytes[length] = 0;
    result.data = Str8{bytes, length};
  } else {
    // The value grew between the two reads; what is left is dropped.
    xcb_delete_property(c, window, property);
  }
  free(reply);
  return result;
}

static OS_LNX_ClipRead OS_LNX_ClipConvertOn(OS_LNX_ClipReader *reader, Arena *arena, xcb_atom_t selection,
                                            xcb_atom_t target, u32 time, u64 deadline_us, b32 pieces_by_deadline) {
  OS_LNX_ClipRead result = {};
  xcb_connection_t *c = reader->connection;
  xcb_atom_t property = reader->atoms[OS_LNX_ClipAtom_PROPERTY];
  xcb_delete_property(c, reader->window, property);
  xcb_convert_selection(c, reader->window, selection, target, property, time);
  OS_LNX_ClipNotifyMatch match = {reader->window, selection, target};
  xcb_generic_event_t *event = OS_LNX_ClipWait(reader, OS_LNX_ClipMatchNotify, &match, deadline_us);
  if (!event) return result;
  xcb_atom_t answered = ((xcb_selection_notify_event_t *)event)->property;
  free(event);
  if (answered != property) return result;

  u64 cap = os_lnx_clipboard_read_cap;
  TempArena scratch = ScratchBegin(&arena, 1);
  OS_LNX_ClipRead first = OS_LNX_ClipReadProperty(reader, scratch.arena, cap);
  // An incremental transfer announces a lower bound of its size; one above the cap is not begun.
  b32 incr = first.ok && first.type == reader->atoms[OS_LNX_ClipAtom_INCR];
  if (incr && first.format == 32 && first.data.size >= 4) {
    u32 announced;
    MemoryCopy(&announced, first.data.str, 4);
    if (announced > cap) first.ok = 0;
  }
  if (!first.ok || !incr) {
    if (first.ok) {
      result = first;
      result.data = PushStr8Copy(arena, first.data);
    }
    ScratchEnd(scratch);
    return result;
  }
  ScratchEnd(scratch);

  // Incremental: the pieces gather in an arena of their own whose one reservation holds the cap,
  // so they lie end to end; each must come within two seconds of the one before, and the whole
  // transfer within four seconds plus one for every megabyte received, so an owner that drips a
  // byte every second cannot hold a paste while a large image on a busy machine still comes.
  Arena *pieces = ArenaAlloc(ArenaParams{0, cap + MB(1), KB(64), 0, ARENA_SITE});
  u8 *start = (u8 *)ArenaPush(pieces, 0, 1, 0);
  u64 total = 0;
  b32 done = 0;
  b32 failed = 0;
  u64 transfer_start = OS_NowMicroseconds();
  while (!done && !failed) {
    u64 transfer_deadline = transfer_start + 4000000 + total / MB(1) * 1000000;
    u64 piece_deadline = Min(OS_NowMicroseconds() + 2000000, transfer_deadline);
    if (pieces_by_deadline) piece_deadline = Min(piece_deadline, deadline_us);
    xcb_generic_event_t *piece_event = OS_LNX_ClipWait(reader, OS_LNX_ClipMatchNewValue, reader, piece_deadline);
    if (!piece_event) {
      failed = 1;
      break;
    }
    free(piece_event);
    TempArena piece_scratch = ScratchBegin(&arena, 1);
    OS_LNX_ClipRead piece = OS_LNX_ClipReadProperty(reader, piece_scratch.arena, cap - total);
    if (!piece.ok) {
      failed = 1;  // past the cap: abandoned, the owner times out on its own
    } else if (piece.data.size == 0) {
      result.type = piece.type;
      result.format = piece.format;
      done = 1;
    } else {
      u8 *dst = (u8 *)ArenaPush(pieces, piece.data.size, 1, 0);
      MemoryCopy(dst, piece.data.str, piece.data.size);
      total += piece.data.size;
    }
    ScratchEnd(piece_scratch);
  }
  if (done) {
    result.ok = 1;
    result.data = PushStr8Copy(arena, Str8{start, total});
  }
  ArenaRelease(pieces);
  return result;
}

OS_LNX_ClipRead OS_LNX_SelectionConvert(Arena *arena, xcb_atom_t selection, xcb_atom_t target, u32 time,
                                        u64 deadline_us, b32 pieces_by_deadline) {
  if (!os_lnx_clip || !os_lnx_wm || !os_lnx_wm->connection) return OS_LNX_ClipRead{};
  return OS_LNX_ClipConvertOn(&os_lnx_clip->reader, arena, selection, target, time, deadline_us, pieces_by_deadline);
}

// Converts the clipboard to a target, incremental transfers included, each piece within two
// seconds of the one before.
static OS_LNX_ClipRead OS_LNX_ClipConvert(OS_LNX_ClipReader *reader, Arena *arena, xcb_atom_t target,
                                          u64 deadline_us) {
  return OS_LNX_ClipConvertOn(reader, arena, reader->atoms[OS_LNX_ClipAtom_CLIPBOARD], target, XCB_CURRENT_TIME,
                              deadline_us, 0);
}

// Whether this program's hidden window owns the selection right now (a read from ourselves
// would wait on our own event loop).
static b32 OS_LNX_ClipOwnedHere(void) {
  OS_LNX_Clipboard *clip = os_lnx_clip;
  if (!clip->owned) return 0;
  xcb_connection_t *c = os_lnx_wm->connection;
  xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(
      c, xcb_get_selection_owner(c, OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_CLIPBOARD)), 0);
  b32 ours = reply && reply->owner == clip->window;
  free(reply);
  if (!ours) {
    OS_LNX_ClipContentRelease(clip->owned);
    clip->owned = 0;
  }
  return ours;
}

static b32 OS_LNX_ClipUsable(void) {
  return os_lnx_wm && os_lnx_wm->connection && !os_lnx_wm->connection_lost && os_lnx_clip &&
         !xcb_connection_has_error(os_lnx_wm->connection);
}

// The first of the wanted targets in a TARGETS answer; None when it lists none of them.
static xcb_atom_t OS_LNX_ClipFirstListed(Str8 targets, const xcb_atom_t *wanted, u32 wanted_count) {
  u64 count = targets.size / 4;
  for (u32 w = 0; w < wanted_count; w += 1) {
    for (u64 i = 0; i < count; i += 1) {
      u32 atom;
      MemoryCopy(&atom, targets.str + i * 4, 4);
      if (atom == wanted[w]) return wanted[w];
    }
  }
  return XCB_ATOM_NONE;
}

// The first of the wanted targets that the owner lists; None when it lists none of them.
static xcb_atom_t OS_LNX_ClipPickTarget(OS_LNX_ClipReader *reader, const xcb_atom_t *wanted, u32 wanted_count,
                                        u64 deadline_us) {
  TempArena scratch = ScratchBegin(0, 0);
  xcb_atom_t picked = XCB_ATOM_NONE;
  OS_LNX_ClipRead targets =
      OS_LNX_ClipConvert(reader, scratch.arena, reader->atoms[OS_LNX_ClipAtom_TARGETS], deadline_us);
  if (targets.ok && targets.format == 32) picked = OS_LNX_ClipFirstListed(targets.data, wanted, wanted_count);
  ScratchEnd(scratch);
  return picked;
}

#define OS_LNX_CLIP_GET_TIMEOUT_US 1000000ull

// The image targets a paste reads, in the order it prefers them: PNG first, then JPEG, GIF and
// BMP files.
static u32 OS_LNX_ClipImageTargets(const xcb_atom_t *atoms, xcb_atom_t *out) {
  out[0] = atoms[OS_LNX_ClipAtom_IMAGE_PNG];
  out[1] = atoms[OS_LNX_ClipAtom_IMAGE_JPEG];
  out[2] = atoms[OS_LNX_ClipAtom_IMAGE_GIF];
  out[3] = atoms[OS_LNX_ClipAtom_IMAGE_BMP];
  return 4;
}

// Another program's text as UTF-8; empty when it offers none or the read fails.
static Str8 OS_LNX_ClipReadText(OS_LNX_ClipReader *reader, Arena *arena) {
  u64 deadline = OS_NowMicroseconds() + OS_LNX_CLIP_GET_TIMEOUT_US;
  xcb_atom_t wanted[] = {reader->atoms[OS_LNX_ClipAtom_UTF8_STRING], reader->atoms[OS_LNX_ClipAtom_TEXT_PLAIN_UTF8],
                         XCB_ATOM_STRING};
  xcb_atom_t target = OS_LNX_ClipPickTarget(reader, wanted, ArrayCount(wanted), deadline);
  if (target == XCB_ATOM_NONE) return Str8Zero();
  TempArena scratch = ScratchBegin(&arena, 1);
  OS_LNX_ClipRead read = OS_LNX_ClipConvert(reader, scratch.arena, target, deadline);
  Str8 text = {};
  if (read.ok && read.format == 8) {
    // The text ends at its first zero byte, as C strings on the other side would.
    u64 end = 0;
    while (end < read.data.size && read.data.str[end] != 0) end += 1;
    read.data.size = end;
    text = target == XCB_ATOM_STRING ? OS_LNX_Utf8FromLatin1(arena, read.data) : PushStr8Copy(arena, read.data);
  }
  ScratchEnd(scratch);
  return text;
}

// Another program's image file bytes; empty when it offers none or the read fails.
static Str8 OS_LNX_ClipReadImage(OS_LNX_ClipReader *reader, Arena *arena) {
  u64 deadline = OS_NowMicroseconds() + OS_LNX_CLIP_GET_TIMEOUT_US;
  xcb_atom_t wanted[4];
  u32 wanted_count = OS_LNX_ClipImageTargets(reader->atoms, wanted);
  xcb_atom_t target = OS_LNX_ClipPickTarget(reader, wanted, wanted_count, deadline);
  if (target == XCB_ATOM_NONE) return Str8Zero();
  OS_LNX_ClipRead read = OS_LNX_ClipConvert(reader, arena, target, deadline);
  return read.ok && read.format == 8 ? read.data : Str8Zero();
}

// The image of this program's own selection, copied into the arena; empty without one.
static Str8 OS_LNX_ClipOwnedImage(Arena *arena) {
  OS_LNX_ClipContent *content = os_lnx_clip->owned;
  xcb_atom_t wanted[4];
  u32 wanted_count = OS_LNX_ClipImageTargets(os_lnx_clip->atoms, wanted);
  for (u32 w = 0; w < wanted_count; w += 1) {
    for (u32 i = 0; i < content->image_count; i += 1) {
      if (content->image_targets[i] == wanted[w]) return PushStr8Copy(arena, content->image_data[i]);
    }
  }
  return Str8Zero();
}

static Str8 OS_LNX_ClipGetText(Arena *arena) {
  if (!OS_LNX_ClipUsable()) return Str8Zero();
  OS_LNX_Clipboard *clip = os_lnx_clip;
  if (OS_LNX_ClipOwnedHere()) return clip->owned->is_text ? PushStr8Copy(arena, clip->owned->text) : Str8Zero();
  return OS_LNX_ClipReadText(&clip->reader, arena);
}

static b32 OS_LNX_ClipSetText(Str8 text);

Str8 OS_ClipboardGetText(Arena *arena) {
  if (os_lnx_clipboard_custom_set) {
    return os_lnx_clipboard_custom.get_text ? os_lnx_clipboard_custom.get_text(arena, os_lnx_clipboard_custom.user)
                                            : Str8Zero();
  }
  return OS_LNX_ClipGetText(arena);
}

b32 OS_ClipboardSetText(Str8 text) {
  if (os_lnx_clipboard_custom_set) {
    if (!os_lnx_clipboard_custom.set_text) return 0;
    os_lnx_clipboard_custom.set_text(text, os_lnx_clipboard_custom.user);
    return 1;
  }
  return OS_LNX_ClipSetText(text);
}

Str8 OS_ClipboardGetImage(Arena *arena) {
  if (!OS_LNX_ClipUsable()) return Str8Zero();
  if (OS_LNX_ClipOwnedHere()) return OS_LNX_ClipOwnedImage(arena);
  return OS_LNX_ClipReadImage(&os_lnx_clip->reader, arena);
}

////////////////////////////////
// What the owner offers

// The owner's targets are asked for after every change, into a window of their own so that no
// read waiting on the hidden window takes the answer for its own; the answer arrives with the
// events and is read there. One request is in flight at a time: a change meanwhile asks again
// once it is answered, or at once when the owner has kept it waiting too long.
#define OS_LNX_CLIP_TARGETS_STALE_US 2000000ull

static void OS_LNX_ClipAskTargets(void) {
  OS_LNX_Clipboard *clip = os_lnx_clip;
  clip->targets_asks += 1;
  clip->targets_asked_change = clip->change_count;
  clip->targets_asked_us = Max(OS_NowMicroseconds(), (u64)1);
  xcb_convert_selection(os_lnx_wm->connection, clip->targets_window, OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_CLIPBOARD),
                        OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_TARGETS), OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_TARGETS_PROPERTY),
                        XCB_CURRENT_TIME);
  xcb_flush(os_lnx_wm->connection);
}

static void OS_LNX_ClipTargetsChanged(void) {
  OS_LNX_Clipboard *clip = os_lnx_clip;
  if (!clip->targets_asked_us || OS_NowMicroseconds() - clip->targets_asked_us > OS_LNX_CLIP_TARGETS_STALE_US) {
    OS_LNX_ClipAskTargets();
  }
}

static void OS_LNX_ClipTargetsAnswered(xcb_selection_notify_event_t *e) {
  OS_LNX_Clipboard *clip = os_lnx_clip;
  xcb_connection_t *c = os_lnx_wm->connection;
  b32 image = 0;
  if (e->property != XCB_ATOM_NONE) {
    // A list of atoms: small, and read from the server alone.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 1, clip->targets_window, e->property, XCB_ATOM_ATOM, 0, 1024), 0);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
      xcb_atom_t wanted[4];
      u32 wanted_count = OS_LNX_ClipImageTargets(clip->atoms, wanted);
      Str8 list = Str8Make((u8 *)xcb_get_property_value(reply), (u64)xcb_get_property_value_length(reply));
      image = OS_LNX_ClipFirstListed(list, wanted, wanted_count) != XCB_ATOM_NONE;
    }
    free(reply);
  }
  clip->targets_asked_us = 0;
  clip->targets_known = 1;
  clip->targets_known_change = clip->targets_asked_change;
  clip->targets_known_us = OS_NowMicroseconds();
  clip->targets_offer_image = image;
  if (clip->targets_asked_change != clip->change_count) OS_LNX_ClipAskTargets();
}

b32 OS_ClipboardOffersImage(b32 *known) {
  if (known) *known = 0;
  if (!OS_LNX_ClipUsable()) return 0;
  OS_LNX_Clipboard *clip = os_lnx_clip;
  // Without the owner-change watch no change is ever seen: the answer is asked for again now
  // and then.
  if (!clip->xfixes_event_base && !clip->targets_asked_us &&
      (!clip->targets_known || OS_NowMicroseconds() - clip->targets_known_us > OS_LNX_CLIP_TARGETS_STALE_US)) {
    OS_LNX_ClipAskTargets();
  }
  if (clip->targets_asked_us && OS_NowMicroseconds() - clip->targets_asked_us > OS_LNX_CLIP_TARGETS_STALE_US) {
    OS_LNX_ClipAskTargets();  // the owner never answered
  }
  b32 current = clip->targets_known && clip->targets_known_change == clip->change_count;
  if (known) *known = current;
  return current && clip->targets_offer_image;
}

u64 OS_LNX_ClipboardTargetsAsked(void) { return os_lnx_clip ? os_lnx_clip->targets_asks : 0; }

////////////////////////////////
// A paste read beside the frame

enum OS_LNX_ClipPasteState : u32 {
  OS_LNX_ClipPasteState_Running = 0,
  OS_LNX_ClipPasteState_Done = 1,       // result written; the worker touches the read no more
  OS_LNX_ClipPasteState_Abandoned = 2,  // given up; the worker frees the read
};

// The worker reads on a connection and window of its own, so that the frame's gatherings go on
// meanwhile; the atoms are the window manager's, copied. The worker writes the result and then
// the state; the frame's thread reads them after Done and alone frees the read then.
struct OS_ClipboardRead {
  Arena *arena;        // owns the read and the text it found
  Arena *image_arena;  // holds the image alone, so that a paste can take it without a copy
  u32 state;           // OS_LNX_ClipPasteState, atomic
  u32 cancel;          // atomic: set when the read is given up
  b32 want_image;
  b32 want_text;
  Str8 display;  // the display's name, for the worker's connection
  xcb_atom_t atoms[OS_LNX_ClipAtom_COUNT];
  Str8 image;
  Str8 text;
};

static void OS_LNX_ClipPasteWork(OS_ClipboardRead *read) {
  xcb_connection_t *c = xcb_connect(read->display.size ? (char *)read->display.str : 0, 0);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  OS_LNX_ClipReader reader = {};
  reader.connection = c;
  reader.window = xcb_generate_id(c);
  reader.cancel = &read->cancel;
  MemoryCopy(reader.atoms, read->atoms, sizeof(reader.atoms));
  u32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, reader.window, screen->root, -10, -10, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  if (read->want_image) read->image = OS_LNX_ClipReadImage(&reader, read->image_arena);
  if (read->image.size == 0 && read->want_text && !OS_LNX_ClipReaderCancelled(&reader)) {
    read->text = OS_LNX_ClipReadText(&reader, read->arena);
  }
  xcb_disconnect(c);
}

static void OS_LNX_ClipPasteThread(void *param) {
  OS_SetThreadName(Str8Lit("clipboard read"));
  OS_ClipboardRead *read = (OS_ClipboardRead *)param;
  OS_LNX_ClipPasteWork(read);
  u32 running = OS_LNX_ClipPasteState_Running;
  if (__atomic_compare_exchange_n(&read->state, &running, (u32)OS_LNX_ClipPasteState_Done, 0, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    // Stored, then woken; the wake reads nothing of the window manager's.
    OS_LNX_WakeWait();
  } else {
    ArenaRelease(read->image_arena);
    ArenaRelease(read->arena);
  }
}

static OS_ClipboardRead *OS_LNX_ClipReadBegin(b32 want_image, b32 want_text) {
  Arena *arena = ArenaAllocDefault();
  OS_ClipboardRead *read = PushStruct(arena, OS_ClipboardRead);
  read->arena = arena;
  read->image_arena = ArenaAllocDefault();
  read->want_image = want_image;
  read->want_text = want_text;
  // A provider's text, this program's own selection and a missing display are answered at once.
  b32 answered = !OS_LNX_ClipUsable();
  if (!answered && OS_LNX_ClipOwnedHere()) {
    OS_LNX_ClipContent *owned = os_lnx_clip->owned;
    if (want_image) read->image = OS_LNX_ClipOwnedImage(read->image_arena);
    if (want_text && owned->is_text) read->text = PushStr8Copy(arena, owned->text);
    answered = 1;
  }
  if (want_text && os_lnx_clipboard_custom_set) {
    read->text = OS_ClipboardGetText(arena);
    read->want_text = 0;
    answered |= !want_image;
  }
  if (answered) {
    read->state = OS_LNX_ClipPasteState_Done;
    return read;
  }
  const char *display = getenv("DISPLAY");
  read->display = PushStr8Copy(arena, Str8C(display ? display : ""));
  MemoryCopy(read->atoms, os_lnx_clip->atoms, sizeof(read->atoms));
  OS_Handle thread = OS_ThreadLaunch(OS_LNX_ClipPasteThread, read);
  if (OS_HandleIsZero(thread)) {
    read->state = OS_LNX_ClipPasteState_Done;
    return read;
  }
  OS_ThreadJoin(thread, 0);
  return read;
}

OS_ClipboardRead *OS_ClipboardReadBegin(b32 want_text) { return OS_LNX_ClipReadBegin(1, want_text); }

OS_ClipboardRead *OS_ClipboardTextReadBegin(void) { return OS_LNX_ClipReadBegin(0, 1); }

b32 OS_ClipboardReadDone(OS_ClipboardRead *read, Str8 *image, Str8 *text) {
  if (!read || __atomic_load_n(&read->state, __ATOMIC_ACQUIRE) != OS_LNX_ClipPasteState_Done) return 0;
  if (image) *image = read->image;
  if (text) *text = read->text;
  return 1;
}

Str8 OS_ClipboardReadTakeImage(OS_ClipboardRead *read, Arena **arena) {
  *arena = 0;
  if (!read || __atomic_load_n(&read->state, __ATOMIC_ACQUIRE) != OS_LNX_ClipPasteState_Done || !read->image.size) {
    return Str8Zero();
  }
  Str8 image = read->image;
  *arena = read->image_arena;
  read->image_arena = 0;
  read->image = Str8Zero();
  return image;
}

void OS_ClipboardReadRelease(OS_ClipboardRead *read) {
  if (!read) return;
  __atomic_store_n(&read->cancel, 1, __ATOMIC_RELEASE);
  u32 running = OS_LNX_ClipPasteState_Running;
  if (__atomic_compare_exchange_n(&read->state, &running, (u32)OS_LNX_ClipPasteState_Abandoned, 0, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    return;  // the worker frees it when it ends
  }
  if (read->image_arena) ArenaRelease(read->image_arena);
  ArenaRelease(read->arena);
}

////////////////////////////////
// Owning the selection

static OS_LNX_ClipContent *OS_LNX_ClipContentMake(u64 bytes) {
  Arena *arena = ArenaAlloc(ArenaParams{0, Max(bytes + MB(1), (u64)MB(1)), KB(64), 0, ARENA_SITE});
  OS_LNX_ClipContent *content = PushStruct(arena, OS_LNX_ClipContent);
  content->arena = arena;
  content->refs = 1;
  return content;
}

// Takes the selection for the content; it is released when that fails.
static b32 OS_LNX_ClipOwn(OS_LNX_ClipContent *content) {
  OS_LNX_Clipboard *clip = os_lnx_clip;
  xcb_connection_t *c = os_lnx_wm->connection;
  xcb_timestamp_t time = OS_LNX_ClipServerTime(OS_NowMicroseconds() + OS_LNX_CLIP_GET_TIMEOUT_US);
  xcb_atom_t selection = OS_LNX_ClipAtomOf(OS_LNX_ClipAtom_CLIPBOARD);
  xcb_set_selection_owner(c, clip->window, selection, time);
  xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), 0);
  b32 ours = reply && reply->owner == clip->window;
  free(reply);
  OS_LNX_ClipContentRelease(clip->owned);
  clip->owned = 0;
  if (!ours) {
    OS_LNX_ClipContentRelease(content);
    return 0;
  }
  clip->owned = content;
  clip->owned_time = time;
  return 1;
}

static b32 OS_LNX_ClipSetText(Str8 text) {
  if (!OS_LNX_ClipUsable()) return 0;
  OS_LNX_ClipContent *content = OS_LNX_ClipContentMake(text.size);
  content->is_text = 1;
  content->text = PushStr8Copy(content->arena, text);
  return OS_LNX_ClipOwn(content);
}

static void OS_LNX_ClipAddImage(OS_LNX_ClipContent *content, u32 atom, Str8 data) {
  for (u32 i = 0; i < content->image_count; i += 1) {
    if (content->image_atoms[i] == atom) return;  // the first placed keeps the name
  }
  Assert(content->image_count < OS_LNX_CLIP_TARGET_CAP);
  content->image_atoms[content->image_count] = atom;
  content->image_data[content->image_count] = PushStr8Copy(content->arena, data);
  content->image_count += 1;
}

static u32 OS_LNX_ClipAtomForFormat(Str8 format) {
  if (Str8Match(format, Str8Lit("image/png"), 0)) return OS_LNX_ClipAtom_IMAGE_PNG;
  if (Str8Match(format, Str8Lit("image/jpeg"), 0)) return OS_LNX_ClipAtom_IMAGE_JPEG;
  if (Str8Match(format, Str8Lit("image/gif"), 0)) return OS_LNX_ClipAtom_IMAGE_GIF;
  if (Str8Match(format, Str8Lit("image/webp"), 0)) return OS_LNX_ClipAtom_IMAGE_WEBP;
  return OS_LNX_ClipAtom_IMAGE_BMP;
}

OS_ClipboardImage *OS_ClipboardImageMake(Str8 mime, Str8 encoded, Str8 png_copy, i32 width, i32 height, Str8 pixels) {
  Str8 format = mime.size && encoded.size ? Clipboard_FormatForMime(mime) : Str8Zero();
  TempArena scratch = ScratchBegin(0, 0);
  Str8 bmp = {};
  if (width >= 1 && height >= 1) {
    bmp = OS_W32_BmpFromDib(scratch.arena, OS_W32_DibFromRgba(scratch.arena, width, height, pixels));
  }
  OS_ClipboardImage *image = 0;
  if (format.size || bmp.size) {
    OS_LNX_ClipContent *content = OS_LNX_ClipContentMake(encoded.size + png_copy.size + bmp.size);
    if (format.size) {
      u32 atom = OS_LNX_ClipAtomForFormat(format);
      OS_LNX_ClipAddImage(content, atom, encoded);
      if (png_copy.size && atom != OS_LNX_ClipAtom_IMAGE_PNG) {
        OS_LNX_ClipAddImage(content, OS_LNX_ClipAtom_IMAGE_PNG, png_copy);
      }
    }
    if (bmp.size) OS_LNX_ClipAddImage(content, OS_LNX_ClipAtom_IMAGE_BMP, bmp);
    image = PushStruct(content->arena, OS_ClipboardImage);
    image->content = content;
  }
  ScratchEnd(scratch);
  return image;
}

b32 OS_ClipboardImageOffer(OS_ClipboardImage *image) {
  if (!image) return 0;
  OS_LNX_ClipContent *content = image->content;
  if (!OS_LNX_ClipUsable()) {
    OS_LNX_ClipContentRelease(content);
    return 0;
  }
  for (u32 i = 0; i < content->image_count; i += 1) content->image_targets[i] = OS_LNX_ClipAtomOf(content->image_atoms[i]);
  return OS_LNX_ClipOwn(content);
}

void OS_ClipboardImageRelease(OS_ClipboardImage *image) {
  if (image) OS_LNX_ClipContentRelease(image->content);
}

b32 OS_ClipboardSetImage(Str8 mime, Str8 encoded, Str8 png_copy, i32 width, i32 height, Str8 pixels) {
  return OS_ClipboardImageOffer(OS_ClipboardImageMake(mime, encoded, png_copy, width, height, pixels));
}

b32 OS_ClipboardSetPixels(i32 width, i32 height, Str8 pixels) {
  return OS_ClipboardSetImage(Str8Zero(), Str8Zero(), Str8Zero(), width, height, pixels);
}
