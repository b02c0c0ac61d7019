// A drag source for tests: the other program of an XDND drag on its own X connection, with
// chosen types and data, answering the target's reads from its own thread; it can leave during
// the transfer, never answer, or cut an incremental transfer short.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tw_base/str8.h"

namespace wm_drag {

// Plays the source side of an XDND drag against a target window. Drag runs on the test's thread:
// it connects, takes XdndSelection, sends Enter and Position, and then starts Run on a second
// thread. Run sends the drop after the first XdndStatus, passes reads to Answer and feeds
// incremental transfers through NextPiece. The test follows progress through the atomics, while
// mode, types and piece are read without a lock and so must be set before Drag.
inline xcb_atom_t Atom(xcb_connection_t *c, const char *name) {
  xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (u16)strlen(name), name), 0);
  xcb_atom_t atom = r ? r->atom : (xcb_atom_t)XCB_ATOM_NONE;
  free(r);
  return atom;
}

// The other program of a drag: owns XdndSelection, sends Enter, Position and Drop to the target
// and answers the target's reads from its own thread.
struct FakeSource {
  // Silent counts the read and sends nothing back; LeaveOnFirstRead replies with XdndLeave in
  // place of a SelectionNotify; Truncated uses INCR whatever the size of the data.
  enum Mode { Serve, Silent, LeaveOnFirstRead, Truncated };
  Mode mode = Serve;
  std::vector<std::pair<std::string, std::string>> types;  // offered in this order
  // Data of exactly this size still goes in one property; one byte more makes the transfer
  // incremental.
  u64 piece = KB(64);
  xcb_connection_t *c = 0;
  xcb_window_t window = 0;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> status_seen{false};
  std::atomic<bool> status_accepts{false};
  std::atomic<u32> status_action{0};
  std::atomic<bool> finished{false};
  std::atomic<bool> finished_accepted{false};
  std::atomic<u32> finished_action{0};
  std::atomic<bool> left{false};
  std::atomic<int> reads{0};

  // One incremental transfer, found again by requestor and property. It holds its own copy of the
  // data, and offset counts the bytes already written.
  struct Incr {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::string data;
    u64 offset;
    bool done;
  };
  std::vector<Incr> incrs;

  // The thread uses the connection, so it is joined before the disconnect. Run polls for at most
  // 10 ms at a time, which keeps the join short.
  ~FakeSource() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (c) xcb_disconnect(c);
  }

  void Message(xcb_window_t to, const char *type, u32 d1, u32 d2, u32 d3, u32 d4) {
    xcb_client_message_event_t m = {};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = to;
    m.type = Atom(c, type);
    m.data.data32[0] = window;
    m.data.data32[1] = d1;
    m.data.data32[2] = d2;
    m.data.data32[3] = d3;
    m.data.data32[4] = d4;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    xcb_send_event(c, 0, to, XCB_EVENT_MASK_NO_EVENT, (const char *)&m);
    xcb_flush(c);
  }

  // Starts the drag over the target window at the root point and drops at once.
  void Drag(xcb_window_t target, i32 root_x, i32 root_y) {
    c = xcb_connect(0, 0);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, 0);
    xcb_set_selection_owner(c, window, Atom(c, "XdndSelection"), XCB_CURRENT_TIME);
    std::vector<xcb_atom_t> atoms;
    for (auto &t : types) atoms.push_back(Atom(c, t.first.c_str()));
    // Enter has room for three types. With four, all four go into XdndTypeList, which is written
    // before Enter so that the target can read it as soon as the message arrives.
    u32 more = atoms.size() > 3 ? 1 : 0;
    if (more) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Atom(c, "XdndTypeList"), XCB_ATOM_ATOM, 32,
                          (u32)atoms.size(), atoms.data());
    }
    u32 listed[3] = {};
    for (u32 i = 0; i < 3 && i < atoms.size(); i += 1) listed[i] = atoms[i];
    Message(target, "XdndEnter", (5u << 24) | more, listed[0], listed[1], listed[2]);
    // The point is packed as x in the high half and y in the low half: (100, 50) becomes
    // 0x00640032. Both must lie within 0 to 65535, as a negative y would overwrite the x half.
    Message(target, "XdndPosition", 0, ((u32)root_x << 16) | (u32)root_y, XCB_CURRENT_TIME,
            Atom(c, "XdndActionCopy"));
    thread = std::thread([this, target] { Run(target); });
  }

  // A property of XCB_NONE tells the requestor that the conversion failed. Nothing is flushed
  // here; Run does that at the top of its loop.
  void Notify(xcb_selection_request_event_t *r, xcb_atom_t property) {
    xcb_selection_notify_event_t n = {};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r->time;
    n.requestor = r->requestor;
    n.selection = r->selection;
    n.target = r->target;
    n.property = property;
    xcb_send_event(c, 0, r->requestor, 0, (const char *)&n);
  }

  void Answer(xcb_window_t target, xcb_selection_request_event_t *r) {
    reads += 1;
    if (mode == Silent) return;
    if (mode == LeaveOnFirstRead) {
      left = true;
      Message(target, "XdndLeave", 0, 0, 0, 0);
      return;
    }
    const std::string *data = 0;
    for (auto &t : types) {
      if (Atom(c, t.first.c_str()) == r->target) data = &t.second;
    }
    if (!data) {
      Notify(r, XCB_NONE);
      return;
    }
    if (mode == Truncated || data->size() > piece) {
      u32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
      // Selected before the INCR property is written, so the requestor's delete of it, which asks
      // for the first piece, is not missed.
      xcb_change_window_attributes(c, r->requestor, XCB_CW_EVENT_MASK, &mask);
      // A truncated transfer promises twice its data and stops after the first piece.
      u32 size = (u32)data->size() * (mode == Truncated ? 2 : 1);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, Atom(c, "INCR"), 32, 1, &size);
      incrs.push_back({r->requestor, r->property, r->target, *data, 0, false});
    } else {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, r->target, 8, (u32)data->size(),
                          data->data());
    }
    Notify(r, r->property);
  }

  // Each delete of the property asks for one more piece. With 150000 bytes and a piece of 65536
  // the writes are 65536, 65536, 18928 and 0; the empty one ends the transfer and sets done, so a
  // later read into the same property matches its own entry.
  void NextPiece(xcb_property_notify_event_t *e) {
    for (Incr &t : incrs) {
      if (t.done || t.requestor != e->window || t.property != e->atom) continue;
      u64 size = Min(piece, (u64)(t.data.size() - t.offset));
      if (mode == Truncated && t.offset > 0) return;
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, 8, (u32)size,
                          t.data.data() + t.offset);
      t.offset += size;
      if (size == 0) t.done = true;
      return;
    }
  }

  void Run(xcb_window_t target) {
    b32 dropped = 0;
    while (!stop && !finished) {
      xcb_flush(c);
      xcb_generic_event_t *event = xcb_poll_for_event(c);
      if (!event) {
        struct pollfd fd = {xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&fd, 1, 10);
        continue;
      }
      // The top bit marks events sent by another client, as XdndStatus and XdndFinished are, so it
      // is masked off before comparing.
      u8 type = event->response_type & 0x7F;
      if (type == XCB_SELECTION_REQUEST) Answer(target, (xcb_selection_request_event_t *)event);
      if (type == XCB_PROPERTY_NOTIFY && ((xcb_property_notify_event_t *)event)->state == XCB_PROPERTY_DELETE) {
        NextPiece((xcb_property_notify_event_t *)event);
      }
      if (type == XCB_CLIENT_MESSAGE) {
        xcb_client_message_event_t *m = (xcb_client_message_event_t *)event;
        if (m->type == Atom(c, "XdndStatus")) {
          status_accepts = (m->data.data32[1] & 1) != 0;
          status_action = m->data.data32[4];
          // Set after the two values above, so a test that waits for status_seen finds them filled
          // in.
          status_seen = true;
          // A target may send several statuses, but the drop goes out once, even if the status
          // refuses it.
          if (!dropped) {
            dropped = 1;
            Message(target, "XdndDrop", 0, XCB_CURRENT_TIME, 0, 0);
          }
        } else if (m->type == Atom(c, "XdndFinished")) {
          finished_accepted = (m->data.data32[1] & 1) != 0;
          finished_action = m->data.data32[2];
          finished = true;
        }
      }
      free(event);
    }
  }
};

}  // namespace wm_drag
