/* See pcx_pages.h. */
#include "pcx_pages.h"

#include <pcx/pcx.h>
#include <string.h>

/* Gives FALSE every time, so a caller can return its result directly. Pages count from 1; a page
   of 0 marks a failure of the file as a whole and leaves the page out of the sentence. */
static gboolean Failed(GError** error, const char* path, int32_t page, int32_t status) {
  if (page > 0) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "%s page %d: %s", path, page, pcx_error_message(status));
  } else {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "%s: %s", path, pcx_error_message(status));
  }
  return FALSE;
}

/* Decodes every page in the format into document->pages; for INDEX8 also
 * whether all pages share one palette (kept in document). */
static int32_t DecodeAll(pcx_reader* reader, int32_t format, PcxDocument* document, gboolean* shared,
                         int32_t* failed_page) {
  *shared = TRUE;
  for (int32_t n = 0; n < document->page_count; n++) {
    PcxPage* page = &document->pages[n];
    *failed_page = n + 1;
    uint64_t size = 0;
    int32_t status = pcx_decoded_size(reader, n + 1, format, &size);
    if (status != PCX_OK) {
      return status;
    }
    /* On a second pass this releases the indices of the first; on the first pass the pointer is
       still null, which g_free accepts. */
    g_free(page->pixels);
    /* g_try_malloc returns null instead of ending the process, but also for a size of 0, so at
       least 1 byte is asked for and null means only a lack of memory. */
    page->pixels = g_try_malloc(size > 0 ? size : 1);
    if (page->pixels == NULL) {
      return PCX_ERR_NO_MEMORY;
    }
    guint8 palette[256 * 3];
    uint32_t colours = 0;
    status = pcx_decode(reader, n + 1, format, page->pixels, size, palette, &colours);
    if (status != PCX_OK) {
      return status;
    }
    if (format == PCX_FORMAT_INDEX8) {
      /* Page 1 sets the palette and later pages are held against it: the count must match, then
         only the entries in use are compared, 48 bytes for 16 colours. */
      if (n == 0) {
        memcpy(document->palette, palette, sizeof palette);
        document->colours = colours;
      } else if (colours != document->colours || memcmp(palette, document->palette, colours * 3u) != 0) {
        *shared = FALSE;
      }
    }
  }
  *failed_page = 0;
  return PCX_OK;
}

/* Describes all pages before decoding any, since one page above 8 bits rules out indices for the
   whole document. */
gboolean PcxReadDocument(const char* path, PcxDocument* document, GError** error) {
  memset(document, 0, sizeof *document);
  pcx_reader* reader = pcx_reader_new();
  if (reader == NULL) {
    return Failed(error, path, 0, PCX_ERR_NO_MEMORY);
  }
  int32_t status = pcx_reader_open_file(reader, path);
  int32_t failed_page = 0;
  if (status == PCX_OK) {
    status = pcx_page_count(reader, &document->page_count);
  }
  gboolean palette_pages = TRUE;
  if (status == PCX_OK) {
    /* Zeroed, so that a failure at any later page leaves null pixels that PcxFreeDocument can pass
       over. */
    document->pages = g_new0(PcxPage, (gsize)document->page_count);
    for (int32_t n = 0; n < document->page_count && status == PCX_OK; n++) {
      pcx_page_info info;
      failed_page = n + 1;
      status = pcx_describe(reader, n + 1, &info);
      /* A damaged header fails the whole document; other damage flags do not stop the load here. */
      if (status == PCX_OK && (info.damage & PCX_DAMAGE_HEADER) != 0) {
        status = PCX_ERR_DAMAGED;
      }
      if (status == PCX_OK) {
        document->pages[n].width = info.width;
        document->pages[n].height = info.height;
        document->pages[n].x_dpi = info.x_dpi > 0 ? info.x_dpi : 0;
        document->pages[n].y_dpi = info.y_dpi > 0 ? info.y_dpi : 0;
        palette_pages = palette_pages && info.bits_per_pixel <= 8;
      }
    }
    if (status == PCX_OK) {
      failed_page = 0;
    }
  }
  gboolean shared = FALSE;
  if (status == PCX_OK && palette_pages) {
    status = DecodeAll(reader, PCX_FORMAT_INDEX8, document, &shared, &failed_page);
  }
  /* Two 8-bit pages with different palettes are decoded twice, first as indices and then as RGB;
     an 8-bit page beside a 24-bit one goes straight to RGB. */
  if (status == PCX_OK && !(palette_pages && shared)) {
    status = DecodeAll(reader, PCX_FORMAT_RGB8, document, &shared, &failed_page);
    document->colours = 0;
    /* An RGB pass compares no palettes and so leaves this TRUE. */
    shared = FALSE;
  }
  document->indexed = palette_pages && shared;
  pcx_reader_free(reader);
  if (status != PCX_OK) {
    PcxFreeDocument(document);
    return Failed(error, path, failed_page, status);
  }
  return TRUE;
}

/* Also takes a document filled only in part, where page_count may be set while pages is still
   null. Zeroing it at the end makes a second call harmless. */
void PcxFreeDocument(PcxDocument* document) {
  for (int32_t n = 0; document->pages != NULL && n < document->page_count; n++) {
    g_free(document->pages[n].pixels);
  }
  g_free(document->pages);
  memset(document, 0, sizeof *document);
}

/* Copies pointers, not pixels: the image is usable only as long as the page's buffers live. Fields
   not set here stay 0, the palette of RGB and grey pages included. */
static void Describe(const PcxPageOut* page, pcx_image* image) {
  memset(image, 0, sizeof *image);
  image->width = page->width;
  image->height = page->height;
  image->pixels = page->pixels;
  image->x_dpi = page->x_dpi;
  image->y_dpi = page->y_dpi;
  switch (page->kind) {
    case kPcxPageRgb:
      image->format = PCX_FORMAT_RGB8;
      break;
    case kPcxPageGrey:
      image->format = PCX_FORMAT_GREY8;
      break;
    case kPcxPageIndexed:
      image->format = PCX_FORMAT_INDEX8;
      image->palette = page->palette;
      image->colours = page->colours;
      break;
  }
}

gboolean PcxWritePage(const char* path, const PcxPageOut* page, GError** error) {
  pcx_image image;
  Describe(page, &image);
  int32_t status = pcx_write_file(path, &image);
  return status == PCX_OK ? TRUE : Failed(error, path, 0, status);
}

/* Each call adds one page, so the order of calls is the order of pages. */
gboolean PcxAppendPage(const char* path, const PcxPageOut* page, GError** error) {
  pcx_image image;
  Describe(page, &image);
  int32_t number = 0;
  int32_t status = pcx_append_page(path, &image, &number);
  return status == PCX_OK ? TRUE : Failed(error, path, 0, status);
}
