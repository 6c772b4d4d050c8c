/* The pages of a PCX or DCX file as a GIMP image needs them, and a page
 * written back, with no GIMP call in here: the GIMP-facing code (one file
 * per GIMP plug-in API) only turns these into images and layers and back.
 *
 * Reading decodes every page through libpcx at its default limits. When
 * every page is a palette page (1, 4 or 8 bits) and all of them use one
 * palette, the pages come as palette indices with that palette; otherwise
 * every page comes as RGB. */
#ifndef PCX_GIMP_PCX_PAGES_H
#define PCX_GIMP_PCX_PAGES_H

#include <glib.h>
#include <stdint.h>

typedef struct {
  int32_t width, height;
  int32_t x_dpi, y_dpi; /* 0 when the page gives none */
  guint8* pixels;       /* width x height indices or RGB triples */
} PcxPage;

typedef struct {
  int32_t page_count;
  PcxPage* pages;
  gboolean indexed;       /* pixels are indices into palette */
  guint8 palette[256 * 3];
  uint32_t colours;
} PcxDocument;

/* Reads every page of the file; FALSE with error set (the library's
 * sentence, naming the page) otherwise. */
gboolean PcxReadDocument(const char* path, PcxDocument* document, GError** error);
void PcxFreeDocument(PcxDocument* document);

typedef enum { kPcxPageRgb, kPcxPageGrey, kPcxPageIndexed } PcxPageKind;

/* One page to write: rows of width pixels, packed, 3 bytes (RGB) or 1 byte
 * (grey or an index into palette, colours entries). */
typedef struct {
  int32_t width, height;
  PcxPageKind kind;
  const guint8* pixels;
  const guint8* palette;
  uint32_t colours;
  int32_t x_dpi, y_dpi;
} PcxPageOut;

/* A new single-page PCX file at path. */
gboolean PcxWritePage(const char* path, const PcxPageOut* page, GError** error);
/* One more page of the DCX file at path (made when missing or empty). */
gboolean PcxAppendPage(const char* path, const PcxPageOut* page, GError** error);

#endif
