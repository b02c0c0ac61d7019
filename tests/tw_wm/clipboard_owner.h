// An owner of CLIPBOARD on a connection and thread of its own, playing the programs xclip
// cannot: several image types, an owner that never answers, one that streams without end,
// broken replies, one that holds its pieces until let go; it keeps the targets it was asked for.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tw_base/base_inc.h"

namespace clipboard_owner {

inline xcb_atom_t InternAtom(xcb_connection_t *c, const char *name) {
  xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (u16)strlen(name), name), 0);
  xcb_atom_t atom = r ? r->atom : (xcb_atom_t)XCB_ATOM_NONE;
  free(r);
  return atom;
}

inline xcb_window_t SelectionOwner(xcb_connection_t *c) {
  xcb_get_selection_owner_reply_t *r =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, InternAtom(c, "CLIPBOARD")), 0);
  xcb_window_t owner = r ? r->owner : XCB_NONE;
  free(r);
  return owner;
}

struct FakeOwner {
  enum Mode { Serve, Silent, IncrForever, Broken };
  Mode mode = Serve;
  std::map<std::string, std::string> targets;  // target name to its data
  u64 piece = KB(64);
  u32 piece_delay_us = 0;         // before each piece after the first answer
  std::atomic<bool> hold{false};  // while set, the pieces of incremental transfers wait
  std::atomic<u64> bytes_sent{0};
  std::atomic<int> requests{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> owning{false};
  std::atomic<u64> idle_rounds{0};  // rounds of the owner's loop that found no event waiting
  xcb_connection_t *c = 0;
  xcb_window_t window = 0;
  std::thread thread;
  std::mutex asked_lock;
  std::vector<xcb_atom_t> asked;  // every target asked for, in order

  struct Incr {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::string data;
    u64 offset;
    bool done;
    bool wanted;  // the requestor deleted the property: the next piece is due
  };
  std::vector<Incr> incrs;

  void Start() {
    c = xcb_connect(0, 0);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, 0);
    xcb_set_selection_owner(c, window, InternAtom(c, "CLIPBOARD"), XCB_CURRENT_TIME);
    ASSERT_EQ(SelectionOwner(c), window);
    owning = true;
    thread = std::thread([this] { Run(); });
  }
  ~FakeOwner() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (c) xcb_disconnect(c);
  }

  // How many times the target was asked for.
  int Asked(const char *name) {
    xcb_atom_t atom = InternAtom(c, name);
    std::lock_guard<std::mutex> lock(asked_lock);
    return (int)std::count(asked.begin(), asked.end(), atom);
  }
  // How many times anything but TARGETS was asked for.
  int AskedForData() {
    xcb_atom_t targets_atom = InternAtom(c, "TARGETS");
    std::lock_guard<std::mutex> lock(asked_lock);
    return (int)asked.size() - (int)std::count(asked.begin(), asked.end(), targets_atom);
  }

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

  void Answer(xcb_selection_request_event_t *r) {
    requests += 1;
    {
      std::lock_guard<std::mutex> lock(asked_lock);
      asked.push_back(r->target);
    }
    xcb_atom_t targets_atom = InternAtom(c, "TARGETS");
    xcb_atom_t incr_atom = InternAtom(c, "INCR");
    if (mode == Silent) return;
    if (mode == Broken) {
      // Replies that do not keep their promises: short lists, wrong formats, announced pieces
      // that never come, properties that were never written.
      static const u8 odd[3] = {1, 2, 3};
      if (r->target == targets_atom) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, XCB_ATOM_ATOM, 8, 3, odd);
      } else {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, incr_atom, 8, 2, odd);
      }
      Notify(r, r->property);
      return;
    }
    if (r->target == targets_atom) {
      std::vector<xcb_atom_t> list = {targets_atom};
      for (auto &t : targets) list.push_back(InternAtom(c, t.first.c_str()));
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, XCB_ATOM_ATOM, 32, (u32)list.size(),
                          list.data());
      Notify(r, r->property);
      return;
    }
    std::string data;
    bool found = mode == IncrForever;
    for (auto &t : targets) {
      if (InternAtom(c, t.first.c_str()) == r->target) {
        data = t.second;
        found = true;
      }
    }
    if (!found) {
      Notify(r, XCB_NONE);
      return;
    }
    if (mode == IncrForever || data.size() > piece) {
      u32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(c, r->requestor, XCB_CW_EVENT_MASK, &mask);
      u32 size = mode == IncrForever ? 1 : (u32)data.size();
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, incr_atom, 32, 1, &size);
      incrs.push_back({r->requestor, r->property, r->target, data, 0, false, false});
    } else {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, r->target, 8, (u32)data.size(),
                          data.data());
    }
    Notify(r, r->property);
  }

  void SendPiece(Incr &t) {
    u64 size = 0;
    std::string forever;
    const char *from = 0;
    if (mode == IncrForever) {
      forever.assign(piece, 'x');
      size = piece;
      from = forever.data();
    } else {
      size = Min(piece, (u64)(t.data.size() - t.offset));
      from = t.data.data() + t.offset;
      t.offset += size;
      if (size == 0) t.done = true;
    }
    if (piece_delay_us) usleep(piece_delay_us);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, 8, (u32)size, from);
    bytes_sent += size;
  }

  void NextPiece(xcb_property_notify_event_t *e) {
    for (Incr &t : incrs) {
      if (t.done || t.requestor != e->window || t.property != e->atom) continue;
      if (hold) {
        t.wanted = true;
      } else {
        SendPiece(t);
      }
      break;
    }
  }

  void Run() {
    while (!stop) {
      if (!hold) {
        for (Incr &t : incrs) {
          if (!t.wanted) continue;
          t.wanted = false;
          SendPiece(t);
        }
      }
      xcb_flush(c);
      xcb_generic_event_t *event = xcb_poll_for_event(c);
      if (!event) {
        idle_rounds += 1;
        struct pollfd fd = {xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&fd, 1, hold ? 10 : 2);
        continue;
      }
      u8 type = event->response_type & 0x7F;
      if (type == XCB_SELECTION_REQUEST) Answer((xcb_selection_request_event_t *)event);
      if (type == XCB_SELECTION_CLEAR) owning = false;
      if (type == XCB_PROPERTY_NOTIFY && ((xcb_property_notify_event_t *)event)->state == XCB_PROPERTY_DELETE) {
        NextPiece((xcb_property_notify_event_t *)event);
      }
      free(event);
    }
  }
};

}  // namespace clipboard_owner
