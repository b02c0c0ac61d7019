// The PDF reader's syntax layers for the layers above: document record, lexer, objects,
// cross-references and open, stream filters and the Standard security handler; and the paint
// core: blend modes and compositing, colour spaces, functions, path elements and the rasteriser;
// and fonts: font records, encodings, CMaps, ToUnicode and embedded TrueType cmaps.
#pragma once

#include "tw_protocols/pdf/pdf_blend.h"
#include "tw_protocols/pdf/pdf_cmap.h"
#include "tw_protocols/pdf/pdf_colorspace.h"
#include "tw_protocols/pdf/pdf_crypt.h"
#include "tw_protocols/pdf/pdf_document.h"
#include "tw_protocols/pdf/pdf_filter.h"
#include "tw_protocols/pdf/pdf_font.h"
#include "tw_protocols/pdf/pdf_font_program.h"
#include "tw_protocols/pdf/pdf_function.h"
#include "tw_protocols/pdf/pdf_lexer.h"
#include "tw_protocols/pdf/pdf_object.h"
#include "tw_protocols/pdf/pdf_path.h"
#include "tw_protocols/pdf/pdf_raster.h"
#include "tw_protocols/pdf/pdf_xref.h"
