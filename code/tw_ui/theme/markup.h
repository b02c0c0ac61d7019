// The small markup language theme descriptions are written in: labelled nodes with children
// delimited by braces, brackets, parentheses or the end of the line, "@" tags, comments and
// several string forms. Tokenising and parsing never fail; problems become messages.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"

enum Markup_TokenFlags : u32 {
  Markup_TokenFlag_Identifier = 1,
  Markup_TokenFlag_Numeric = 2,
  Markup_TokenFlag_StringLiteral = 4,
  Markup_TokenFlag_Symbol = 8,
  Markup_TokenFlag_Reserved = 16,
  Markup_TokenFlag_Comment = 32,
  Markup_TokenFlag_Whitespace = 64,
  Markup_TokenFlag_Newline = 128,
  Markup_TokenFlag_SingleQuote = 256,
  Markup_TokenFlag_DoubleQuote = 512,
  Markup_TokenFlag_Tick = 1024,
  Markup_TokenFlag_Triplet = 2048,
  Markup_TokenFlag_BrokenComment = 4096,
  Markup_TokenFlag_BrokenString = 8192,
  Markup_TokenFlag_BadCharacter = 16384,
  Markup_TokenFlags_Label = 15,
};

struct Markup_Token {
  u64 start;
  u64 end;  // exclusive
  u32 flags;
  u32 unused;
};

struct Markup_TokenArray {
  Markup_Token *v;
  u64 count;
};

enum Markup_NodeKind : u32 {
  Markup_NodeKind_Nil = 0,
  Markup_NodeKind_File = 1,
  Markup_NodeKind_ErrorMarker = 2,
  Markup_NodeKind_Main = 3,
  Markup_NodeKind_Tag = 4,
};

enum Markup_NodeFlags : u32 {
  Markup_NodeFlag_HasParenLeft = 1,
  Markup_NodeFlag_HasParenRight = 2,
  Markup_NodeFlag_HasBracketLeft = 4,
  Markup_NodeFlag_HasBracketRight = 8,
  Markup_NodeFlag_HasBraceLeft = 16,
  Markup_NodeFlag_HasBraceRight = 32,
  Markup_NodeFlag_IsBeforeSemicolon = 64,
  Markup_NodeFlag_IsAfterSemicolon = 128,
  Markup_NodeFlag_IsBeforeComma = 256,
  Markup_NodeFlag_IsAfterComma = 512,
  Markup_NodeFlag_StringSingleQuote = 1024,
  Markup_NodeFlag_StringDoubleQuote = 2048,
  Markup_NodeFlag_StringTick = 4096,
  Markup_NodeFlag_StringTriplet = 8192,
  Markup_NodeFlag_Numeric = 16384,
  Markup_NodeFlag_Identifier = 32768,
  Markup_NodeFlag_StringLiteral = 65536,
  Markup_NodeFlag_Symbol = 131072,
};

struct Markup_Node {
  Markup_Node *next;
  Markup_Node *prev;
  Markup_Node *parent;
  Markup_Node *first;
  Markup_Node *last;
  Markup_Node *first_tag;
  Markup_Node *last_tag;
  u32 kind;
  u32 flags;
  Str8 string;      // the label without its delimiters
  Str8 raw_string;  // the token as written
  u64 offset;
};

enum Markup_MessageKind : u32 {
  Markup_MessageKind_Null = 0,
  Markup_MessageKind_Warning = 2,
  Markup_MessageKind_Error = 3,
};

struct Markup_Message {
  Markup_Message *next;
  Markup_Node *node;  // an error marker with the offending token's text and offset
  u32 kind;
  Str8 string;
};

struct Markup_MessageList {
  Markup_Message *first;
  Markup_Message *last;
  u64 count;
  u32 worst_kind;
};

struct Markup_TokenizeResult {
  Markup_TokenArray tokens;
  Markup_MessageList messages;
};

struct Markup_ParseResult {
  Markup_Node *root;
  Markup_MessageList messages;
};

// Every link of a fresh node points here; walkers stop at it, at null and at kind 0.
extern Markup_Node Markup_NilNode;
inline b32 Markup_NodeIsNil(const Markup_Node *node) {
  return node == 0 || node == &Markup_NilNode || node->kind == Markup_NodeKind_Nil;
}

Markup_TokenizeResult Markup_Tokenize(Arena *arena, Str8 text);
Markup_ParseResult Markup_Parse(Arena *arena, Str8 file_name, Str8 text, Markup_TokenArray tokens);

// The first child labelled name, or the nil node.
Markup_Node *Markup_ChildFromString(Markup_Node *parent, Str8 name);
// The node after this one in a depth-first walk (children before siblings), or the nil node.
Markup_Node *Markup_NodeDepthFirstNext(Markup_Node *node);
