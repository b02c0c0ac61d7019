// The content interpreter's records and entry points: graphics state, display list, paths, and
// the token loop that turns a content stream into display items in page space. Painting is a
// second pass (pdf_render.h) over the recorded items.
#pragma once

#include "tw_protocols/pdf/pdf_colorspace.h"
#include "tw_protocols/pdf/pdf_node_map.h"
#include "tw_protocols/pdf/pdf_page.h"
#include "tw_protocols/pdf/pdf_raster.h"

// Work allowed for one page, shared by the page's content, every inline form and every canvas
// (form, group, annotation bitmap) started for the page; work past a budget is skipped.
#define PDF_PAGE_OPERATOR_BUDGET 2097152ull
#define PDF_PAGE_STREAM_BUDGET (512ull << 20)
#define PDF_PAGE_BITMAP_BUDGET (1ull << 30)
#define PDF_DISPLAY_LIST_MAX 100000ull
#define PDF_GSTATE_STACK 64
#define PDF_OPERAND_MAX 32
#define PDF_INLINE_FORM_BUDGET 512
// Forms open at once inside canvases, counted across nested canvases.
#define PDF_CANVAS_MAX_DEPTH 8

struct PdfFormStreamEntry;
struct PdfImageCacheEntry;
struct PdfColorSpaceEntry;
// Buckets of the page's parsed colour spaces, by node address.
#define PDF_COLOR_SPACE_SLOTS 256

// Forms open at once (inline or in canvases), counted for cycles: a form already open is not
// run again inside itself.
#define PDF_OPEN_FORMS_MAX 80

struct PdfPageBudget {
  u64 operators;     // tokens of the page run and operators of every canvas
  u64 stream_bytes;  // decoded content and form bytes
  u64 bitmap_bytes;  // every canvas, group, pattern, glyph, annotation and image bitmap
  u32 canvas_depth;
  u32 open_form_count;
  PdfObject *open_forms[PDF_OPEN_FORMS_MAX];
  u32 cancelled;
  u32 spent;  // a charge was refused: the page is past its budget and fails
  const volatile u32 *cancel;  // the decode job's cancel word, or null
  u64 polls;
  Arena *arena;                        // lives for the page: decoded forms and their index
  PdfNodeMap decoded_forms;            // each form stream decoded once per page
  PdfNodeMap images;                   // each image decoded once per page; masks recoloured per colour
  PdfFunctionCache functions;          // the page's parsed functions
  PdfColorSpaceEntry **color_spaces;   // each colour space parsed once per page, made when first needed
  PdfNodeMap fonts;                    // each font dictionary loaded once per page (null record: refused)
  PdfNodeMap font_cmaps;               // embedded CMaps by stream, parsed once and shared by the fonts
  PdfNodeMap dict_indexes;             // long resource dictionaries' key indexes, by dictionary
};

// Long tokens pay for their length: past the first PDF_LEXED_FREE_BYTES, the bytes the lexer
// moved over for one token (with the white space and comments before it) cost one more operator
// per PDF_LEXED_BYTES_PER_OPERATOR, so a form of megabytes of white space drawn many times ends
// soon. Ordinary tokens cost one operator.
#define PDF_LEXED_FREE_BYTES 16
#define PDF_LEXED_BYTES_PER_OPERATOR 4
void PDF_BudgetChargeLexed(PdfPageBudget *budget, u64 bytes);
// Enters a form: 0 (nothing entered) when it is already open or too many are; else the caller
// runs it and leaves with PDF_BudgetLeaveForm.
b32 PDF_BudgetEnterForm(PdfPageBudget *budget, PdfObject *form);
void PDF_BudgetLeaveForm(PdfPageBudget *budget);
// Takes bytes from the bitmap budget; 0 (nothing taken) when they do not fit.
b32 PDF_BudgetChargeBitmap(PdfPageBudget *budget, u64 bytes);
// A charge that did not fit: the page is marked spent and its run ends (the operator budget
// emptied), since a page past a budget fails whole.
void PDF_BudgetRefuse(PdfPageBudget *budget);
// Painting (a fill or an image drawn, a backdrop item redrawn, a knockout copy) costs operators by the
// pixels it touches, one per PDF_PIXELS_PER_OPERATOR and at least one, and polls the cancel
// word first. 0 when cancelled or the operators cannot pay (then the page is refused).
#define PDF_PIXELS_PER_OPERATOR 1024ull
b32 PDF_BudgetChargePixels(PdfPageBudget *budget, u64 pixels);
// Polls the cancel word; a cancel empties the operator budget. 1 when cancelled.
b32 PDF_BudgetPollCancel(PdfPageBudget *budget);
// A form or content stream's decoded bytes, decoded once per page and charged to the stream
// budget; empty when it fails or does not fit.
Str8 PDF_PageDecodedStream(PdfDocument *doc, PdfPageBudget *budget, PdfObject *stream);
// A colour space node parsed once per page on the page arena, what the parse allocated (an
// Indexed lookup's decode) charged to the stream budget; 0 when malformed or past the budget.
const PdfColorSpace *PDF_PageColorSpace(PdfDocument *doc, PdfPageBudget *budget, PdfObject *node);
// The entry `key` of a resource dictionary (Font, XObject, ExtGState, ...) as written, like
// PDF_DictGetRaw: a dictionary of PDF_DICT_INDEX_MIN entries or more is looked up through a key
// index made once per page (charged to the stream budget), so a page naming each of 10,000
// fonts does not walk the list 10,000 times. The dictionary must outlive the page: a document
// object, never an operand.
#define PDF_DICT_INDEX_MIN 32
PdfObject *PDF_PageResourceGetRaw(PdfPageBudget *budget, PdfObject *dict, Str8 key);
// The same entry resolved.
PdfObject *PDF_PageResourceGet(PdfDocument *doc, PdfPageBudget *budget, PdfObject *dict, Str8 key);

struct PdfSoftMask {
  PdfObject *group;  // the form of the mask's G entry
  u32 luminosity;
};

// RGBA8, not premultiplied, rows top to bottom; placement maps the unit square to page space.
struct PdfBitmap {
  u8 *pixels;
  u32 width;
  u32 height;
  f64 placement[6];
  // An image mask's one decode (its alpha the coverage), painted in this colour.
  u32 is_mask;
  u8 mask_rgb[3];
};

struct PdfGState {
  f64 ctm[6];
  f32 fill_rgb[3];
  f32 stroke_rgb[3];
  PdfObject *fill_space;
  PdfObject *stroke_space;
  PdfObject *fill_pattern;
  f64 fill_components[8];
  f64 stroke_components[8];
  u32 fill_component_count;
  u32 stroke_component_count;
  f64 line_width;
  f64 fill_alpha;
  u32 soft_mask_active;
  PdfSoftMask soft_mask;
  u32 blend_mode;
  f64 font_size;  // Tfs
  f64 char_spacing;
  f64 word_spacing;
  f64 horizontal_scale;  // Th
  f64 leading;
  f64 rise;
  PdfObject *font;
  Str8 font_name;
};

enum PdfItemKind : u32 {
  PdfItem_Path = 0,
  PdfItem_Text = 1,
  PdfItem_Image = 2,
  PdfItem_Bitmap = 3,
};

enum PdfPaintMode : u32 {
  PdfPaint_Stroke = 0,
  PdfPaint_Fill = 1,
  PdfPaint_FillStroke = 2,
};

// One flat record; the fields a kind does not use are zero.
struct PdfDisplayItem {
  u32 kind;
  // Path.
  PdfPathElem *elements;
  u64 element_count;
  u32 paint_mode;
  u32 fill_rule;  // PdfFillRule
  f32 fill_rgb[3];
  f32 stroke_rgb[3];
  f32 fill_alpha;
  f64 line_width;
  // Text run.
  u8 *text;
  u64 text_length;
  PdfObject *font;
  Str8 font_name;
  f64 font_size;
  f64 char_spacing;
  f64 word_spacing;
  f64 text_matrix[6];
  f32 text_rgb[3];
  // Image XObject.
  PdfObject *image;
  u8 *image_name;
  u64 image_name_length;
  f64 image_matrix[6];
  // Bitmap.
  PdfBitmap bitmap;
};

struct PdfFont;  // font records, cached per dictionary node by the font loader

struct PdfInterp {
  Arena *scratch;  // the page's: paths, decoded inline forms, colour-space nodes
  PdfDocument *doc;
  PdfObject *resources;
  Arena *output;  // items, copied paths and strings, bitmaps that outlive the run
  PdfDisplayItem *items;
  u64 item_count;
  u64 item_capacity;
  PdfGState stack[PDF_GSTATE_STACK];
  u32 depth;
  PdfPathElem *path;
  u64 path_count;
  u64 path_capacity;
  f64 current_x, current_y;
  f64 tm[6];
  f64 tlm[6];
  PdfObject *operands[PDF_OPERAND_MAX];
  u32 operand_count;
  // Numbers, names and strings among the operands: operands[i] of such a kind is
  // &operand_nodes[i]. Their bytes, arrays and dictionaries go on operand_arena.
  PdfObject operand_nodes[PDF_OPERAND_MAX];
  Arena *operand_arena;  // operand bytes and collections, popped after each operator
  // The last colour converted in a parsed space (sc and scn repeat colours): its space,
  // components and RGB.
  const PdfColorSpace *last_color_space;
  f64 last_components[8];
  u32 last_component_count;
  f32 last_rgb[3];
  PdfPageBudget *budget;
  u64 form_budget;
  u32 mc_depth;
  u32 hidden_depth;
  u32 stopped;  // the display list is full: the run ends at the next token
  PdfFunctionCache *functions;  // the page's
};

inline PdfGState *PDF_CurrentGState(PdfInterp *interp) { return &interp->stack[interp->depth]; }

void PDF_RunContentStream(PdfInterp *interp, Str8 content);
void PDF_ExecuteOperator(PdfInterp *interp, Str8 op);
f64 PDF_OperandNumber(PdfInterp *interp, u32 k);
void PDF_DisplayListPush(PdfInterp *interp, const PdfDisplayItem *item);
void PDF_PathAppend(PdfInterp *interp, const PdfPathElem *element);
void PDF_PaintPath(PdfInterp *interp, u32 paint_mode, u32 fill_rule);
// Sets up a page's first graphics-state entry.
void PDF_GStateInit(PdfGState *g);
// A zeroed context on page_arena, ready to run the page's content: the first graphics-state
// entry, the page's Resources, the budgets and a function cache for the page. Operand nodes go
// on operand_arena (popped after every operator), items and their data on output.
PdfInterp *PDF_InterpMake(Arena *page_arena, Arena *operand_arena, Arena *output, PdfDocument *doc,
                          PdfObject *resources, PdfPageBudget *budget);

// After "BI": reads the inline image's keys (abbreviations expanded), "ID" and the data up to
// "EI" into an image stream on arena whose data points into the content; null when malformed.
// The lexer ends just after "EI" (or where the keys went wrong).
PdfObject *PDF_ReadInlineImage(Arena *arena, PdfDocument *doc, PdfObject *resources, PdfLexer *lexer);
