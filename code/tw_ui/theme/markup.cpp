// Markup tokenising and parsing: one pass each, no backtracking; every problem becomes a message
// on an error-marker node and the pass goes on.
#include "tw_ui/theme/markup.h"

#include "tw_base/fmt.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
Markup_Node Markup_NilNode = {.next = &Markup_NilNode,
                              .prev = &Markup_NilNode,
                              .parent = &Markup_NilNode,
                              .first = &Markup_NilNode,
                              .last = &Markup_NilNode,
                              .first_tag = &Markup_NilNode,
                              .last_tag = &Markup_NilNode};
#pragma GCC diagnostic pop

static Markup_Node *Markup_PushNode(Arena *arena, u32 kind, u32 flags, Str8 string, Str8 raw, u64 offset) {
  Markup_Node *node = PushStruct(arena, Markup_Node);
  node->next = node->prev = node->parent = node->first = node->last = &Markup_NilNode;
  node->first_tag = node->last_tag = &Markup_NilNode;
  node->kind = kind;
  node->flags = flags;
  node->string = string;
  node->raw_string = raw;
  node->offset = offset;
  return node;
}

static void Markup_PushMessage(Arena *arena, Markup_MessageList *list, Markup_Node *node, u32 kind, Str8 string) {
  Markup_Message *message = PushStruct(arena, Markup_Message);
  message->node = node;
  message->kind = kind;
  message->string = string;
  SLLQueuePush(list->first, list->last, message);
  list->count += 1;
  if (kind > list->worst_kind) list->worst_kind = kind;
}

static void Markup_AppendChild(Markup_Node *parent, Markup_Node *child) {
  child->parent = parent;
  child->prev = parent->last;
  child->next = &Markup_NilNode;
  if (Markup_NodeIsNil(parent->last)) parent->first = child;
  else parent->last->next = child;
  parent->last = child;
}

static void Markup_AppendTag(Markup_Node *node, Markup_Node *tag) {
  tag->parent = node;
  tag->prev = node->last_tag;
  tag->next = &Markup_NilNode;
  if (Markup_NodeIsNil(node->last_tag)) node->first_tag = tag;
  else node->last_tag->next = tag;
  node->last_tag = tag;
}

////////////////////////////////
// Tokenising

#define MARKUP_TOKEN_CHUNK_CAP 4096

struct Markup_TokenChunk {
  Markup_TokenChunk *next;
  u64 count;
  Markup_Token v[MARKUP_TOKEN_CHUNK_CAP];
};

static b32 Markup_IsLetter(u8 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static b32 Markup_IsDigit(u8 c) { return c >= '0' && c <= '9'; }
static b32 Markup_IsSymbol(u8 c) {
  switch (c) {
    case '!': case '$': case '%': case '&': case '*': case '+': case '-': case '.': case '/':
    case '<': case '=': case '>': case '?': case '^': case '|': case '~':
      return 1;
  }
  return 0;
}
static b32 Markup_IsReserved(u8 c) {
  switch (c) {
    case '#': case '(': case ')': case ',': case ':': case ';': case '@': case '[': case '\\':
    case ']': case '{': case '}':
      return 1;
  }
  return 0;
}
static u32 Markup_QuoteFlag(u8 c) {
  return c == '\'' ? Markup_TokenFlag_SingleQuote : c == '"' ? Markup_TokenFlag_DoubleQuote : Markup_TokenFlag_Tick;
}

Markup_TokenizeResult Markup_Tokenize(Arena *arena, Str8 text) {
  Markup_TokenizeResult result = {};
  TempArena scratch = ScratchBegin(&arena, 1);
  Markup_TokenChunk *first_chunk = 0, *last_chunk = 0;
  u64 total = 0;
  const u8 *s = text.str;
  u64 n = text.size;
  u64 i = 0;
  while (i < n) {
    u64 start = i;
    u32 flags = 0;
    u8 c = s[i];
    if (c == 9 || c == 11 || c == 13 || c == 32) {
      flags = Markup_TokenFlag_Whitespace;
      while (i < n && (s[i] == 9 || s[i] == 11 || s[i] == 13 || s[i] == 32)) i += 1;
    } else if (c == 10) {
      flags = Markup_TokenFlag_Newline;
      i += 1;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '/') {
      flags = Markup_TokenFlag_Comment;
      i += 2;
      while (i < n && s[i] != '\n') i += s[i] == '\\' && i + 1 < n ? 2 : 1;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      flags = Markup_TokenFlag_Comment;
      i += 2;
      while (i < n && !(s[i] == '*' && i + 1 < n && s[i + 1] == '/')) i += 1;
      if (i < n) {
        i += 2;
      } else {
        flags |= Markup_TokenFlag_BrokenComment;
        Markup_Node *marker = Markup_PushNode(arena, Markup_NodeKind_ErrorMarker, 0, Str8Zero(), Str8Zero(), start);
        Markup_PushMessage(arena, &result.messages, marker, Markup_MessageKind_Error, Str8Lit("Unterminated comment."));
      }
    } else if (Markup_IsLetter(c) || c == '_' || c >= 0xC0) {
      flags = Markup_TokenFlag_Identifier;
      while (i < n && (Markup_IsLetter(s[i]) || Markup_IsDigit(s[i]) || s[i] == '_' || s[i] >= 0xC0)) i += 1;
    } else if (Markup_IsDigit(c) || ((c == '.' || c == '-') && i + 1 < n && Markup_IsDigit(s[i + 1]))) {
      flags = Markup_TokenFlag_Numeric;
      i += 1;
      while (i < n && (Markup_IsLetter(s[i]) || Markup_IsDigit(s[i]) || s[i] == '.' || s[i] == '_')) i += 1;
    } else if ((c == '"' || c == '\'' || c == '`') && i + 2 < n && s[i + 1] == c && s[i + 2] == c) {
      flags = Markup_TokenFlag_StringLiteral | Markup_TokenFlag_Triplet | Markup_QuoteFlag(c);
      i += 3;
      b32 closed = 0;
      while (i < n) {
        if (s[i] == c && i + 2 < n && s[i + 1] == c && s[i + 2] == c) {
          i += 3;
          closed = 1;
          break;
        }
        i += 1;
      }
      if (!closed) flags |= Markup_TokenFlag_BrokenString;
    } else if (c == '"' || c == '\'' || c == '`') {
      flags = Markup_TokenFlag_StringLiteral | Markup_QuoteFlag(c);
      i += 1;
      b32 closed = 0;
      while (i < n && s[i] != '\n') {
        if (s[i] == '\\') {
          i += i + 1 < n && s[i + 1] != '\n' ? 2 : 1;
          continue;
        }
        if (s[i] == c) {
          i += 1;
          closed = 1;
          break;
        }
        i += 1;
      }
      if (!closed) flags |= Markup_TokenFlag_BrokenString;
    } else if (Markup_IsSymbol(c)) {
      flags = Markup_TokenFlag_Symbol;
      while (i < n && Markup_IsSymbol(s[i])) i += 1;
    } else if (Markup_IsReserved(c)) {
      flags = Markup_TokenFlag_Reserved;
      i += 1;
    } else {
      flags = Markup_TokenFlag_BadCharacter;
      i += 1;
    }
    if (flags & Markup_TokenFlag_BrokenString) {
      Markup_Node *marker = Markup_PushNode(arena, Markup_NodeKind_ErrorMarker, 0, Str8Zero(), Str8Zero(), start);
      Markup_PushMessage(arena, &result.messages, marker, Markup_MessageKind_Error,
                         Str8Lit("Unterminated string literal."));
    }
    if (!last_chunk || last_chunk->count == MARKUP_TOKEN_CHUNK_CAP) {
      Markup_TokenChunk *chunk = PushArrayNoZero(scratch.arena, Markup_TokenChunk, 1);
      chunk->count = 0;
      SLLQueuePush(first_chunk, last_chunk, chunk);
    }
    last_chunk->v[last_chunk->count++] = Markup_Token{start, i, flags, 0};
    total += 1;
  }
  result.tokens.v = PushArrayNoZero(arena, Markup_Token, total);
  result.tokens.count = total;
  u64 at = 0;
  for (Markup_TokenChunk *chunk = first_chunk; chunk; chunk = chunk->next) {
    MemoryCopy(result.tokens.v + at, chunk->v, chunk->count * sizeof(Markup_Token));
    at += chunk->count;
  }
  ScratchEnd(scratch);
  return result;
}

////////////////////////////////
// Parsing

enum Markup_ContextKind : u32 {
  Markup_Context_Main,
  Markup_Context_Implicit,
  Markup_Context_FollowUp,
  Markup_Context_ChildrenScan,
};

struct Markup_Context {
  Markup_Context *next;
  u32 kind;
  Markup_Node *node;
  Markup_Node *tags_first;
  Markup_Node *tags_last;
  u32 pending_separators;
  u32 newline_count;
};

struct Markup_Parser {
  Arena *arena;
  Arena *stack_arena;
  Str8 text;
  Markup_Context *top;
  Markup_Context *free;
  Markup_MessageList messages;
};

static void Markup_ContextPush(Markup_Parser *p, u32 kind, Markup_Node *node) {
  Markup_Context *ctx = p->free;
  if (ctx) p->free = ctx->next;
  else ctx = PushArrayNoZero(p->stack_arena, Markup_Context, 1);
  MemoryZeroStruct(ctx);
  ctx->kind = kind;
  ctx->node = node;
  ctx->next = p->top;
  p->top = ctx;
}

static void Markup_ContextPop(Markup_Parser *p) {
  Markup_Context *ctx = p->top;
  if (!ctx->next) return;  // the base context stays
  p->top = ctx->next;
  ctx->next = p->free;
  p->free = ctx;
}

static void Markup_ParseError(Markup_Parser *p, u32 kind, Markup_Token *token, Str8 message) {
  Str8 raw = Str8Substr(p->text, token->start, token->end);
  Markup_Node *marker = Markup_PushNode(p->arena, Markup_NodeKind_ErrorMarker, 0, raw, raw, token->start);
  Markup_PushMessage(p->arena, &p->messages, marker, kind, message);
}

static b32 Markup_TokenIs(Markup_Parser *p, Markup_Token *t, char c) {
  return (t->flags & Markup_TokenFlag_Reserved) && t->end - t->start == 1 && p->text.str[t->start] == (u8)c;
}

static u32 Markup_OpenerFlag(Markup_Parser *p, Markup_Token *t) {
  if (Markup_TokenIs(p, t, '{')) return Markup_NodeFlag_HasBraceLeft;
  if (Markup_TokenIs(p, t, '[')) return Markup_NodeFlag_HasBracketLeft;
  if (Markup_TokenIs(p, t, '(')) return Markup_NodeFlag_HasParenLeft;
  return 0;
}

static u32 Markup_CloserFlag(Markup_Parser *p, Markup_Token *t) {
  if (Markup_TokenIs(p, t, '}')) return Markup_NodeFlag_HasBraceRight;
  if (Markup_TokenIs(p, t, ']')) return Markup_NodeFlag_HasBracketRight;
  if (Markup_TokenIs(p, t, ')')) return Markup_NodeFlag_HasParenRight;
  return 0;
}

// The label's text without its delimiters and its label-kind node flags.
static Str8 Markup_LabelString(Markup_Parser *p, Markup_Token *t, u32 *node_flags) {
  Str8 raw = Str8Substr(p->text, t->start, t->end);
  u32 flags = 0;
  if (t->flags & Markup_TokenFlag_Identifier) flags |= Markup_NodeFlag_Identifier;
  if (t->flags & Markup_TokenFlag_Numeric) flags |= Markup_NodeFlag_Numeric;
  if (t->flags & Markup_TokenFlag_Symbol) flags |= Markup_NodeFlag_Symbol;
  Str8 string = raw;
  if (t->flags & Markup_TokenFlag_StringLiteral) {
    flags |= Markup_NodeFlag_StringLiteral;
    if (t->flags & Markup_TokenFlag_SingleQuote) flags |= Markup_NodeFlag_StringSingleQuote;
    if (t->flags & Markup_TokenFlag_DoubleQuote) flags |= Markup_NodeFlag_StringDoubleQuote;
    if (t->flags & Markup_TokenFlag_Tick) flags |= Markup_NodeFlag_StringTick;
    u64 cut = 1;
    if (t->flags & Markup_TokenFlag_Triplet) {
      flags |= Markup_NodeFlag_StringTriplet;
      cut = 3;
    }
    // An unterminated string has no closing delimiter to remove.
    u64 tail = (t->flags & Markup_TokenFlag_BrokenString) ? 0 : cut;
    string = raw.size >= cut + tail ? Str8Substr(raw, cut, raw.size - tail) : Str8Zero();
  }
  *node_flags = flags;
  return string;
}

Markup_ParseResult Markup_Parse(Arena *arena, Str8 file_name, Str8 text, Markup_TokenArray tokens) {
  TempArena scratch = ScratchBegin(&arena, 1);
  Markup_Parser parser = {};
  Markup_Parser *p = &parser;
  p->arena = arena;
  p->stack_arena = scratch.arena;
  p->text = text;
  Markup_Node *root = Markup_PushNode(arena, Markup_NodeKind_File, 0, PushStr8Copy(arena, file_name), text, 0);
  Markup_ContextPush(p, Markup_Context_Main, root);

  u64 i = 0;
  while (i < tokens.count) {
    Markup_Token *t = &tokens.v[i];
    if (t->flags & (Markup_TokenFlag_Whitespace | Markup_TokenFlag_Comment)) {
      i += 1;
      continue;
    }
    Markup_Context *ctx = p->top;
    b32 is_newline = (t->flags & Markup_TokenFlag_Newline) != 0;
    switch (ctx->kind) {
      case Markup_Context_FollowUp: {
        if (Markup_TokenIs(p, t, ':')) {
          ctx->kind = Markup_Context_ChildrenScan;
          i += 1;
        } else {
          Markup_ContextPop(p);
        }
      } break;

      case Markup_Context_ChildrenScan: {
        u32 opener = Markup_OpenerFlag(p, t);
        if (opener) {
          ctx->node->flags |= opener;
          ctx->kind = Markup_Context_Main;
          i += 1;
        } else if (is_newline) {
          ctx->newline_count += 1;
          i += 1;
        } else if (ctx->newline_count >= 2) {
          Markup_Node *node = ctx->node;
          Markup_Token label = {node->offset, node->offset + node->raw_string.size, 0, 0};
          Markup_ParseError(p, Markup_MessageKind_Warning, &label,
                            PushStr8F(arena,
                                      "More than two newlines following \"%S\", which has implicitly-delimited "
                                      "children, resulting in an empty list of children.",
                                      node->string));
          Markup_ContextPop(p);
        } else {
          ctx->kind = Markup_Context_Implicit;
        }
      } break;

      case Markup_Context_Main:
      case Markup_Context_Implicit: {
        b32 is_main = ctx->kind == Markup_Context_Main;
        u32 opener = Markup_OpenerFlag(p, t);
        u32 closer = Markup_CloserFlag(p, t);
        if (Markup_TokenIs(p, t, ',') || Markup_TokenIs(p, t, ';')) {
          if (!is_main) {
            Markup_ContextPop(p);
            break;
          }
          b32 comma = Markup_TokenIs(p, t, ',');
          if (!Markup_NodeIsNil(ctx->node->last)) {
            ctx->node->last->flags |= comma ? Markup_NodeFlag_IsBeforeComma : Markup_NodeFlag_IsBeforeSemicolon;
          }
          ctx->pending_separators |= comma ? Markup_NodeFlag_IsAfterComma : Markup_NodeFlag_IsAfterSemicolon;
          i += 1;
        } else if (Markup_TokenIs(p, t, '#') || Markup_TokenIs(p, t, '\\') || Markup_TokenIs(p, t, ':')) {
          Markup_ParseError(p, Markup_MessageKind_Error, t,
                            PushStr8F(arena, "Unexpected reserved symbol \"%S\".", Str8Substr(text, t->start, t->end)));
          i += 1;
        } else if (Markup_TokenIs(p, t, '@')) {
          Markup_Token *label = i + 1 < tokens.count ? &tokens.v[i + 1] : 0;
          if (!label || !(label->flags & Markup_TokenFlags_Label)) {
            Markup_ParseError(p, Markup_MessageKind_Error, t, Str8Lit("Tag label expected after @ symbol."));
            i += 1;
            break;
          }
          u32 label_flags = 0;
          Str8 string = Markup_LabelString(p, label, &label_flags);
          Markup_Node *tag = Markup_PushNode(arena, Markup_NodeKind_Tag, label_flags, string,
                                             Str8Substr(text, label->start, label->end), label->start);
          SLLQueuePushN(ctx->tags_first, ctx->tags_last, tag, next);
          i += 2;
          Markup_Token *after = i < tokens.count ? &tokens.v[i] : 0;
          u32 tag_opener = after ? Markup_OpenerFlag(p, after) : 0;
          if (tag_opener) {
            tag->flags |= tag_opener;
            Markup_ContextPush(p, Markup_Context_Main, tag);
            i += 1;
          }
        } else if (t->flags & Markup_TokenFlags_Label) {
          u32 label_flags = 0;
          Str8 string = Markup_LabelString(p, t, &label_flags);
          Markup_Node *node = Markup_PushNode(arena, Markup_NodeKind_Main, label_flags | ctx->pending_separators,
                                              string, Str8Substr(text, t->start, t->end), t->start);
          ctx->pending_separators = 0;
          for (Markup_Node *tag = ctx->tags_first, *next = 0; tag; tag = next) {
            next = tag->next == &Markup_NilNode ? 0 : tag->next;
            Markup_AppendTag(node, tag);
          }
          ctx->tags_first = ctx->tags_last = 0;
          Markup_AppendChild(ctx->node, node);
          Markup_ContextPush(p, Markup_Context_FollowUp, node);
          i += 1;
        } else if (is_main && opener) {
          Markup_Node *node = Markup_PushNode(arena, Markup_NodeKind_Main, opener | ctx->pending_separators, Str8Zero(),
                                              Str8Substr(text, t->start, t->end), t->start);
          ctx->pending_separators = 0;
          for (Markup_Node *tag = ctx->tags_first, *next = 0; tag; tag = next) {
            next = tag->next == &Markup_NilNode ? 0 : tag->next;
            Markup_AppendTag(node, tag);
          }
          ctx->tags_first = ctx->tags_last = 0;
          Markup_AppendChild(ctx->node, node);
          Markup_ContextPush(p, Markup_Context_Main, node);
          i += 1;
        } else if (is_main && closer) {
          ctx->node->flags |= closer;
          Markup_ContextPop(p);
          i += 1;
        } else if (is_main && is_newline) {
          // Line breaks separate nothing inside explicit children.
          i += 1;
        } else if (!is_main && is_newline) {
          while (p->top->kind == Markup_Context_Implicit && p->top->next) Markup_ContextPop(p);
          i += 1;
        } else if (!is_main && closer) {
          Markup_ContextPop(p);
        } else {
          Markup_ParseError(p, Markup_MessageKind_Error, t,
                            PushStr8F(arena, "Unexpected \"%S\" token.", Str8Substr(text, t->start, t->end)));
          i += 1;
        }
      } break;
    }
  }
  ScratchEnd(scratch);
  Markup_ParseResult result = {root, p->messages};
  return result;
}

Markup_Node *Markup_ChildFromString(Markup_Node *parent, Str8 name) {
  if (Markup_NodeIsNil(parent)) return &Markup_NilNode;
  for (Markup_Node *c = parent->first; !Markup_NodeIsNil(c); c = c->next) {
    if (Str8Match(c->string, name, 0)) return c;
  }
  return &Markup_NilNode;
}

Markup_Node *Markup_NodeDepthFirstNext(Markup_Node *node) {
  if (!Markup_NodeIsNil(node->first)) return node->first;
  for (Markup_Node *n = node; !Markup_NodeIsNil(n); n = n->parent) {
    if (!Markup_NodeIsNil(n->next)) return n->next;
  }
  return &Markup_NilNode;
}
