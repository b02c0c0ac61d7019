// The routing-rules page: the rules in order on the left, the selected rule's editor on the
// right, live verdicts against the open image, and Save, Cancel, Export and Import.
#pragma once

#include "tw_base/base_core.h"
#include "tw_base/str8.h"

// Drawn by the application frame while the page-open flag is set.
void RulesPage_Draw(void);
// Writes the table to rules.oar and closes the page; on a failed write the page and its table
// stay and the status message says so. 1 when it closed. A rules.oar that was not read is kept
// beside the new one (Rules_KeepUnreadFile), and the message says where; an import does the same.
#define RULES_PAGE_UNREAD_MESSAGE \
  "The saved rules (rules.oar) were not read: %S. Save keeps that file beside the new one."
#define RULES_PAGE_KEPT_MESSAGE "The rules file that could not be read was kept as %S"
// A rules.oar that was no rules file, kept aside (its new name in %S) for the example rules: on
// the page until the rules are saved or imported, in the status bar until the page showed it.
#define RULES_PAGE_REPLACED_MESSAGE \
  "The saved rules (rules.oar) were not a routing-rules file. They were kept as %S; the example rules took their place."
#define RULES_PAGE_REPLACED_STATUS RULES_PAGE_KEPT_MESSAGE "; the example rules took its place"
// The same when the example rules could not be written in its place (why in the second %S).
#define RULES_PAGE_UNWRITTEN_MESSAGE \
  "The saved rules (rules.oar) were not a routing-rules file. They were kept as %S; the example rules could not be " \
  "written (%S)."
#define RULES_PAGE_UNWRITTEN_STATUS RULES_PAGE_KEPT_MESSAGE "; the example rules could not be written (%S)"
b32 RulesPage_Save(void);
// Closes the page and drops the edits.
void RulesPage_Cancel(void);
// The Export and Import buttons begin their dialogs; the frame hands the chosen path to the
// halves below: the table to a chosen file, and a chosen file over rules.oar (then the table is
// reloaded). 1 when a file was written.
void RulesPage_Export(void);
void RulesPage_Import(void);
b32 RulesPage_ExportTo(Str8 path);
b32 RulesPage_ImportFrom(Str8 path);
