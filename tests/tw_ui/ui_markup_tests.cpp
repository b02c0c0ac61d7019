// Markup tokenising and parsing: tree shapes, separators, tags and every kind of message, with
// parsing going on after each problem.
#include <gtest/gtest.h>

#include "tw_ui/theme/markup.h"

namespace ui_markup_test {

struct Parsed {
  Arena *arena;
  Markup_TokenizeResult tokens;
  Markup_ParseResult parse;
};

static Parsed ParseText(Arena *arena, const char *text) {
  Str8 t = Str8C(text);
  Parsed p = {arena, Markup_Tokenize(arena, t), {}};
  p.parse = Markup_Parse(arena, Str8Lit("test"), t, p.tokens.tokens);
  return p;
}

static u64 ChildCount(Markup_Node *n) {
  u64 count = 0;
  for (Markup_Node *c = n->first; !Markup_NodeIsNil(c); c = c->next) count += 1;
  return count;
}

static std::string Messages(const Markup_MessageList &list) {
  std::string s;
  for (Markup_Message *m = list.first; m; m = m->next) {
    s += std::to_string(m->kind) + ":" + std::string((char *)m->string.str, m->string.size) + ";";
  }
  return s;
}

// The tree as text: label(children) with tags as @tag(children) before the label.
static std::string Shape(Markup_Node *n) {
  std::string s;
  for (Markup_Node *c = n->first; !Markup_NodeIsNil(c); c = c->next) {
    if (c != n->first) s += " ";
    for (Markup_Node *t = c->first_tag; !Markup_NodeIsNil(t); t = t->next) {
      s += "@" + std::string((char *)t->string.str, t->string.size);
      if (!Markup_NodeIsNil(t->first)) s += "(" + Shape(t) + ")";
      s += " ";
    }
    s += c->string.size ? std::string((char *)c->string.str, c->string.size) : std::string("_");
    if (!Markup_NodeIsNil(c->first)) s += "(" + Shape(c) + ")";
  }
  return s;
}

TEST(Markup, TreeShapesAndMessages) {
  struct Case {
    const char *text;
    const char *shape;
    const char *messages;
  } cases[] = {
      {"a:\n\nb", "a b",
       "2:More than two newlines following \"a\", which has implicitly-delimited children, resulting in an empty "
       "list of children.;"},
      {"a:\nb", "a(b)", ""},
      {"x /* open", "x", "3:Unterminated comment.;"},
      {"a: \"open\nb", "a(open) b", "3:Unterminated string literal.;"},
      {"@tag(x) node", "@tag(x) node", ""},
      {"@tag (x) node", "@tag _(x) node", ""},
      {"{ a ]", "_(a)", ""},
      {"a \x0c b", "a b", "3:Unexpected \"\x0c\" token.;"},
      {"theme: {a: {x: 1}}", "theme(a(x(1)))", ""},
      {"a: b c", "a(b c)", ""},
      {"a: b: c d", "a(b(c d))", ""},
      {"a: b c\nd", "a(b c) d", ""},
      {"# : \\ z", "z", "3:Unexpected reserved symbol \"#\".;3:Unexpected reserved symbol \":\".;"
                       "3:Unexpected reserved symbol \"\\\".;"},
      {"@ x", "x", "3:Tag label expected after @ symbol.;"},
      {"'s' `t` \"\"\"u\nv\"\"\"", "s t u\nv", ""},
      {"// one \\\n still comment\nq", "q", ""},
  };
  for (const Case &c : cases) {
    Arena *arena = ArenaAllocDefault();
    Parsed p = ParseText(arena, c.text);
    std::string messages = Messages(p.tokens.messages) + Messages(p.parse.messages);
    EXPECT_EQ(Shape(p.parse.root), c.shape) << c.text;
    EXPECT_EQ(messages, c.messages) << c.text;
    ArenaRelease(arena);
  }
}

TEST(Markup, TokensFlagsAndNodeFlags) {
  Arena *arena = ArenaAllocDefault();
  struct Case {
    const char *text;
    std::vector<u32> flags;
  } cases[] = {
      {"-5 .5", {2, 64, 2}},
      {"-x", {8, 1}},
      {"x /* open", {1, 64, 32 | 4096}},
      {"\"ab\n", {4 | 512 | 8192, 128}},
      {"\x0c", {16384}},
      // A continuation byte ends an identifier and stands alone as a bad character.
      {"\xC3\xA9t\x80", {1, 16384, 1, 16384}},
      {"'''q'''", {4 | 2048 | 256}},
      {"a\tb", {1, 64, 1}},
  };
  for (const Case &c : cases) {
    Markup_TokenizeResult r = Markup_Tokenize(arena, Str8C(c.text));
    std::vector<u32> flags;
    for (u64 i = 0; i < r.tokens.count; i += 1) flags.push_back(r.tokens.v[i].flags);
    EXPECT_EQ(flags, c.flags) << c.text;
  }

  // Separators, closers and label kinds on the nodes.
  Parsed p = ParseText(arena, "{a, 'b'; 3}");
  Markup_Node *group = p.parse.root->first;
  EXPECT_EQ(group->flags, 16u | 32u);
  Markup_Node *a = group->first, *b = a->next, *three = b->next;
  EXPECT_EQ(a->flags, (u32)Markup_NodeFlag_Identifier | Markup_NodeFlag_IsBeforeComma);
  EXPECT_EQ(b->flags, (u32)Markup_NodeFlag_StringLiteral | Markup_NodeFlag_StringSingleQuote |
                          Markup_NodeFlag_IsAfterComma | Markup_NodeFlag_IsBeforeSemicolon);
  EXPECT_EQ(Str8Match(b->raw_string, Str8Lit("'b'"), 0), 1);
  EXPECT_EQ(three->flags, (u32)Markup_NodeFlag_Numeric | Markup_NodeFlag_IsAfterSemicolon);
  EXPECT_EQ(three->offset, 9u);
  EXPECT_EQ(ChildCount(group), 3u);
  EXPECT_EQ(p.parse.root->kind, (u32)Markup_NodeKind_File);
  EXPECT_TRUE(Str8Match(p.parse.root->string, Str8Lit("test"), 0));

  // An error marker carries the offending token and its offset; the worst kind is kept.
  p = ParseText(arena, "a:\n\nb ]] #");
  EXPECT_EQ(p.parse.messages.count, 2u);
  EXPECT_EQ(p.parse.messages.worst_kind, 3u);
  EXPECT_EQ(p.parse.messages.last->node->kind, (u32)Markup_NodeKind_ErrorMarker);
  EXPECT_EQ(p.parse.messages.last->node->offset, 9u);
  ArenaRelease(arena);
}

TEST(Markup, ManyTokensSpanChunks) {
  Arena *arena = ArenaAllocDefault();
  std::string text;
  for (int i = 0; i < 5000; i += 1) text += "k" + std::to_string(i) + " ";
  Parsed p = ParseText(arena, text.c_str());
  EXPECT_EQ(p.tokens.tokens.count, 10000u);
  EXPECT_EQ(ChildCount(p.parse.root), 5000u);
  EXPECT_TRUE(Str8Match(p.parse.root->last->string, Str8Lit("k4999"), 0));
  ArenaRelease(arena);
}

}  // namespace ui_markup_test
