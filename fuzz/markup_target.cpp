// Theme markup as the theme reads its description: tokens, then the node tree, then the
// walks and look-ups the theme makes. Tokenising and parsing never fail, so the target checks
// what their users rely on: the tokens cover the text in order, every node's text lies in it,
// and the depth-first walk visits each node of the tree once, below its parent.
#include "fuzz_driver.h"

#include "tw_ui/theme/markup.h"

static b32 Fuzz_InsideText(Str8 piece, Str8 text) {
  return piece.size == 0 || (piece.str >= text.str && piece.str + piece.size <= text.str + text.size);
}

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  Markup_TokenizeResult tokens = Markup_Tokenize(arena, bytes);
  u64 at = 0;
  for (u64 i = 0; i < tokens.tokens.count; i += 1) {
    const Markup_Token *t = &tokens.tokens.v[i];
    Assert(t->start == at && t->end > t->start && t->end <= bytes.size);
    at = t->end;
  }
  Assert(at == bytes.size);

  Markup_ParseResult parse = Markup_Parse(arena, Str8Lit("fuzz"), bytes, tokens.tokens);
  Assert(!Markup_NodeIsNil(parse.root) && parse.root->kind == Markup_NodeKind_File);
  u64 nodes = 0;
  for (Markup_Node *n = parse.root; !Markup_NodeIsNil(n); n = Markup_NodeDepthFirstNext(n)) {
    nodes += 1;
    // Every node is pushed for a token, so a walk longer than the tokens has looped.
    Assert(nodes <= tokens.tokens.count + 1);
    if (n != parse.root) {
      Assert(n->kind == Markup_NodeKind_Main);
      Assert(Fuzz_InsideText(n->string, bytes) && Fuzz_InsideText(n->raw_string, bytes));
      Assert(n->offset <= bytes.size);
    }
    for (Markup_Node *child = n->first; !Markup_NodeIsNil(child); child = child->next) Assert(child->parent == n);
    for (Markup_Node *tag = n->first_tag; !Markup_NodeIsNil(tag); tag = tag->next) {
      Assert(tag->kind == Markup_NodeKind_Tag && tag->parent == n);
      Assert(Fuzz_InsideText(tag->string, bytes));
    }
    // The theme's look-ups of a rule.
    Str8 tags = Markup_ChildFromString(n, Str8Lit("tags"))->first->string;
    Str8 color = Markup_ChildFromString(n, Str8Lit("color"))->first->string;
    Assert(Fuzz_InsideText(tags, bytes) && Fuzz_InsideText(color, bytes));
  }
  for (Markup_Message *m = parse.messages.first; m; m = m->next) {
    Assert(m->node && m->kind <= parse.messages.worst_kind);
  }
  for (Markup_Message *m = tokens.messages.first; m; m = m->next) Assert(m->node && m->node->offset < bytes.size);
}
