// The notices dialog: the licences of the libraries the program links and the files it embeds,
// listed beside their texts. The table is made at build time (tools/notice_table).
#pragma once

#include "tw_base/base_inc.h"
#include "tw_ui/widgets/ui_widgets.h"

// Where an entry's text comes from: the Debian package whose copyright file it is, and the
// library sonames and embedded file names the entry stands for, separated by blanks.
struct AppNoticeSource {
  Str8 package;
  Str8 files;
};

extern const NoticeEntry app_notice_table[];
extern const AppNoticeSource app_notice_sources[];
extern const u64 app_notice_count;

void App_NoticesDialog(void);
