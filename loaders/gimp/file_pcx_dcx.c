/* The GIMP 2.10 file plug-in for PCX images and DCX multi-page files: the
 * GIMP side only (procedures, images, layers, buffers); what the pages
 * hold is read and written in pcx_pages.c through libpcx.
 *
 * Opening makes one layer per page, page 1 on top, named by its page and
 * resolution; the image is indexed where every page is a palette page of
 * one shared palette, RGB otherwise. A PCX export writes the drawable
 * given; a DCX export writes every layer of the image, top first, one page
 * each, at the image's depth (RGB, grey or indexed). */
#include <errno.h>
#include <glib/gstdio.h>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>
#include <string.h>

#include "pcx_pages.h"

#define LOAD_PROC "file-pcx-dcx-load"
#define SAVE_PCX_PROC "file-pcx-dcx-save"
#define SAVE_DCX_PROC "file-dcx-save"

static void Query(void);
static void Run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals, GimpParam** return_vals);

const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, Query, Run};

MAIN()

static void Query(void) {
  static const GimpParamDef load_args[] = {
      {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
      {GIMP_PDB_STRING, "filename", "The name of the file to load"},
      {GIMP_PDB_STRING, "raw-filename", "The name entered"}};
  static const GimpParamDef load_return[] = {{GIMP_PDB_IMAGE, "image", "Output image"}};
  static const GimpParamDef save_args[] = {
      {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
      {GIMP_PDB_IMAGE, "image", "Input image"},
      {GIMP_PDB_DRAWABLE, "drawable", "Drawable to export"},
      {GIMP_PDB_STRING, "filename", "The name of the file to export the image in"},
      {GIMP_PDB_STRING, "raw-filename", "The name entered"}};

  gimp_install_procedure(LOAD_PROC, "Loads PCX images and DCX multi-page files",
                         "Every page of a DCX file becomes a layer, page 1 on top.", "PCX filter developers",
                         "PCX filter developers", "2026", "PCX and DCX image", NULL, GIMP_PLUGIN,
                         G_N_ELEMENTS(load_args), G_N_ELEMENTS(load_return), load_args, load_return);
  gimp_register_file_handler_mime(LOAD_PROC, "image/vnd.zbrush.pcx,image/x-pcx,image/x-dcx");
  /* The manufacturer byte 10, a version of 0 to 5, either encoding and 1,
   * 2, 4 or 8 bits a plane, as four bytes, or the DCX mark. GIMP takes the
   * handler whose magic matches the most bytes, so this one comes before
   * any that checks fewer. */
  GString* magics = g_string_new("0,string,\\261\\150\\336\\072");
  static const int kBits[] = {1, 2, 4, 8};
  for (int version = 0; version <= 5; version++) {
    for (int encoding = 0; encoding <= 1; encoding++) {
      for (size_t bits = 0; bits < G_N_ELEMENTS(kBits); bits++) {
        g_string_append_printf(magics, ",0,string,\\012\\%03o\\%03o\\%03o", version, encoding, kBits[bits]);
      }
    }
  }
  gimp_register_magic_load_handler(LOAD_PROC, "pcx,pcc,dcx", "", magics->str);
  g_string_free(magics, TRUE);
  /* Ahead of any other handler for the same extensions. */
  gimp_register_file_handler_priority(LOAD_PROC, -10);

  gimp_install_procedure(SAVE_PCX_PROC, "Exports a PCX image", "Writes the drawable as a single-page PCX file.",
                         "PCX filter developers", "PCX filter developers", "2026", "PCX image",
                         "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN, G_N_ELEMENTS(save_args), 0, save_args, NULL);
  gimp_register_file_handler_mime(SAVE_PCX_PROC, "image/vnd.zbrush.pcx");
  gimp_register_save_handler(SAVE_PCX_PROC, "pcx,pcc", "");
  gimp_register_file_handler_priority(SAVE_PCX_PROC, -10);

  gimp_install_procedure(SAVE_DCX_PROC, "Exports the image's layers as a DCX multi-page file",
                         "Writes every layer as one page, the top layer first.", "PCX filter developers",
                         "PCX filter developers", "2026", "DCX multi-page image", "RGB*, GRAY*, INDEXED*",
                         GIMP_PLUGIN, G_N_ELEMENTS(save_args), 0, save_args, NULL);
  gimp_register_file_handler_mime(SAVE_DCX_PROC, "image/x-dcx");
  gimp_register_save_handler(SAVE_DCX_PROC, "dcx", "");
}

static gint32 LoadImage(const gchar* filename, GError** error) {
  PcxDocument document;
  if (!PcxReadDocument(filename, &document, error)) {
    return -1;
  }
  gint width = 1, height = 1;
  for (int32_t n = 0; n < document.page_count; n++) {
    width = MAX(width, document.pages[n].width);
    height = MAX(height, document.pages[n].height);
  }
  gint32 image = gimp_image_new(width, height, document.indexed ? GIMP_INDEXED : GIMP_RGB);
  gimp_image_set_filename(image, filename);
  if (document.indexed) {
    gimp_image_set_colormap(image, document.palette, (gint)document.colours);
  }
  if (document.page_count > 0 && document.pages[0].x_dpi > 0 && document.pages[0].y_dpi > 0) {
    gimp_image_set_resolution(image, document.pages[0].x_dpi, document.pages[0].y_dpi);
  }
  for (int32_t n = 0; n < document.page_count; n++) {
    const PcxPage* page = &document.pages[n];
    gchar* name = page->x_dpi > 0 && page->y_dpi > 0
                      ? g_strdup_printf("Page %d (%d x %d dpi)", n + 1, page->x_dpi, page->y_dpi)
                      : g_strdup_printf("Page %d", n + 1);
    gint32 layer = gimp_layer_new(image, name, page->width, page->height,
                                  document.indexed ? GIMP_INDEXED_IMAGE : GIMP_RGB_IMAGE, 100.0,
                                  GIMP_LAYER_MODE_NORMAL);
    g_free(name);
    gimp_image_insert_layer(image, layer, -1, n);
    GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
    const Babl* format = document.indexed ? gimp_drawable_get_format(layer) : babl_format("R'G'B' u8");
    gegl_buffer_set(buffer, GEGL_RECTANGLE(0, 0, page->width, page->height), 0, format, page->pixels,
                    GEGL_AUTO_ROWSTRIDE);
    g_object_unref(buffer);
  }
  PcxFreeDocument(&document);
  return image;
}

/* The drawable's pixels as a page at the image's depth; *pixels is the
 * caller's to free. */
static void PageOf(gint32 image, gint32 drawable, PcxPageOut* page, guint8** pixels, guint8** palette) {
  memset(page, 0, sizeof *page);
  *palette = NULL;
  page->width = gimp_drawable_width(drawable);
  page->height = gimp_drawable_height(drawable);
  gdouble x_dpi = 0, y_dpi = 0;
  gimp_image_get_resolution(image, &x_dpi, &y_dpi);
  page->x_dpi = (int32_t)(x_dpi + 0.5);
  page->y_dpi = (int32_t)(y_dpi + 0.5);
  gsize count = (gsize)page->width * (gsize)page->height;
  GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
  const GeglRectangle* whole = GEGL_RECTANGLE(0, 0, page->width, page->height);
  if (gimp_drawable_is_indexed(drawable)) {
    /* The indices, without the alpha byte an indexed layer may have. */
    const Babl* format = gimp_drawable_get_format(drawable);
    gint step = babl_format_get_bytes_per_pixel(format);
    guint8* raw = g_malloc(count * (gsize)step);
    gegl_buffer_get(buffer, whole, 1.0, format, raw, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    *pixels = g_malloc(count);
    for (gsize i = 0; i < count; i++) {
      (*pixels)[i] = raw[i * (gsize)step];
    }
    g_free(raw);
    gint colours = 0;
    *palette = gimp_image_get_colormap(image, &colours);
    page->kind = kPcxPageIndexed;
    page->palette = *palette;
    page->colours = (uint32_t)colours;
  } else if (gimp_drawable_is_gray(drawable)) {
    *pixels = g_malloc(count);
    gegl_buffer_get(buffer, whole, 1.0, babl_format("Y' u8"), *pixels, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    page->kind = kPcxPageGrey;
  } else {
    *pixels = g_malloc(count * 3);
    gegl_buffer_get(buffer, whole, 1.0, babl_format("R'G'B' u8"), *pixels, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    page->kind = kPcxPageRgb;
  }
  page->pixels = *pixels;
  g_object_unref(buffer);
}

static gboolean SaveDrawable(const gchar* filename, gint32 image, gint32 drawable, gboolean append, GError** error) {
  PcxPageOut page;
  guint8* pixels = NULL;
  guint8* palette = NULL;
  PageOf(image, drawable, &page, &pixels, &palette);
  gboolean saved = append ? PcxAppendPage(filename, &page, error) : PcxWritePage(filename, &page, error);
  g_free(pixels);
  g_free(palette);
  return saved;
}

/* Every layer, top first, as a page of a DCX file made beside the target
 * and renamed over it when complete. */
static gboolean SaveLayers(const gchar* filename, gint32 image, GError** error) {
  gint count = 0;
  gint* layers = gimp_image_get_layers(image, &count);
  gchar* partial = g_strconcat(filename, ".part", NULL);
  g_unlink(partial);
  gboolean saved = count > 0;
  for (gint n = 0; n < count && saved; n++) {
    saved = SaveDrawable(partial, image, layers[n], TRUE, error);
  }
  if (count == 0) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "%s: the image has no layer to export", filename);
  }
  if (saved && g_rename(partial, filename) != 0) {
    int reason = errno;
    g_set_error(error, G_FILE_ERROR, (gint)g_file_error_from_errno(reason), "%s: %s", filename, g_strerror(reason));
    saved = FALSE;
  }
  if (!saved) {
    g_unlink(partial);
  }
  g_free(partial);
  g_free(layers);
  return saved;
}

static void Run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals,
                GimpParam** return_vals) {
  static GimpParam values[2];
  GError* error = NULL;
  GimpPDBStatusType status = GIMP_PDB_SUCCESS;
  gegl_init(NULL, NULL);
  *nreturn_vals = 1;
  *return_vals = values;
  values[0].type = GIMP_PDB_STATUS;

  if (strcmp(name, LOAD_PROC) == 0 && nparams >= 2) {
    gint32 image = LoadImage(param[1].data.d_string, &error);
    if (image != -1) {
      *nreturn_vals = 2;
      values[1].type = GIMP_PDB_IMAGE;
      values[1].data.d_image = image;
    } else {
      status = GIMP_PDB_EXECUTION_ERROR;
    }
  } else if ((strcmp(name, SAVE_PCX_PROC) == 0 || strcmp(name, SAVE_DCX_PROC) == 0) && nparams >= 4) {
    gint32 image = param[1].data.d_int32;
    gint32 drawable = param[2].data.d_int32;
    const gchar* filename = param[3].data.d_string;
    gboolean pages = strcmp(name, SAVE_DCX_PROC) == 0;
    GimpExportReturn exported = GIMP_EXPORT_IGNORE;
    if (param[0].data.d_int32 != GIMP_RUN_NONINTERACTIVE) {
      /* Interactive exports flatten to what a page holds (no alpha); a DCX
       * export keeps its layers. */
      gimp_ui_init("file-pcx-dcx", FALSE);
      exported = gimp_export_image(&image, &drawable, pages ? "DCX" : "PCX",
                                   GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                                       GIMP_EXPORT_CAN_HANDLE_INDEXED |
                                       (pages ? GIMP_EXPORT_CAN_HANDLE_LAYERS : 0));
      if (exported == GIMP_EXPORT_CANCEL) {
        values[0].data.d_status = GIMP_PDB_CANCEL;
        return;
      }
    }
    gboolean saved = pages ? SaveLayers(filename, image, &error) : SaveDrawable(filename, image, drawable, FALSE, &error);
    if (exported == GIMP_EXPORT_EXPORT) {
      gimp_image_delete(image);
    }
    status = saved ? GIMP_PDB_SUCCESS : GIMP_PDB_EXECUTION_ERROR;
  } else {
    status = GIMP_PDB_CALLING_ERROR;
  }
  if (status != GIMP_PDB_SUCCESS && error != NULL) {
    *nreturn_vals = 2;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = error->message;
  }
  values[0].data.d_status = status;
}
