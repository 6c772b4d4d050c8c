/* The gdk-pixbuf loader for PCX images and DCX multi-page files.
 *
 * Everything about the file is asked of libpcx: whether it is a PCX or DCX
 * file, its pages, their size, resolution and damage, and the decoded
 * pixels, at the library's default limits (a thumbnailer meets untrusted
 * downloads). This module only maps the answers to gdk-pixbuf's
 * conventions: page 1 of a DCX file is the image, every page arrives as
 * RGB (palette pages in their colours, 1-bit pages in theirs, black and
 * white where the file gives no two colours), the page count and the
 * resolution become pixbuf options, and a failure becomes a GError with
 * the library's sentence.
 *
 * Incremental loading keeps the bytes as they come (the library needs the
 * whole file, since a DCX file lists its pages at the start and an 8-bit
 * page keeps its colours at the end) and decodes row by row when the last
 * byte is in, announcing the pixbuf first and each row as it is filled.
 */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <pcx/pcx.h>
#include <stdio.h>
#include <string.h>

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  GByteArray* bytes;
} PcxContext;

typedef struct {
  GdkPixbuf* pixbuf;
  PcxContext* context; /* null for a one-shot load */
} RowTarget;

static void SetError(GError** error, int32_t status) {
  GdkPixbufError code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
  if (status == PCX_ERR_NO_MEMORY || status == PCX_ERR_LIMIT) {
    code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
  } else if (status == PCX_ERR_NOT_PCX) {
    code = GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
  } else if (status == PCX_ERR_OPEN) {
    code = GDK_PIXBUF_ERROR_FAILED;
  }
  g_set_error(error, GDK_PIXBUF_ERROR, (gint)code, "PCX image: %s", pcx_error_message(status));
}

static int32_t StoreRow(void* user, int32_t y, const uint8_t* pixels, uint32_t bytes) {
  RowTarget* target = user;
  guchar* row = gdk_pixbuf_get_pixels(target->pixbuf) + (gsize)y * (gsize)gdk_pixbuf_get_rowstride(target->pixbuf);
  memcpy(row, pixels, bytes);
  if (target->context != NULL && target->context->updated_func != NULL) {
    target->context->updated_func(target->pixbuf, 0, y, gdk_pixbuf_get_width(target->pixbuf), 1,
                                  target->context->user_data);
  }
  return 0;
}

static void SetIntOption(GdkPixbuf* pixbuf, const char* key, gint value) {
  char text[16];
  g_snprintf(text, sizeof text, "%d", value);
  gdk_pixbuf_set_option(pixbuf, key, text);
}

/* Decodes page 1 of what the reader holds. With a context, the size is
 * offered to its size callback first (which may ask for nothing more than
 * the size: *pixbuf stays null and the result is TRUE), the pixbuf is
 * announced before its rows and each row after it is filled. */
static gboolean LoadFirstPage(pcx_reader* reader, PcxContext* context, GdkPixbuf** result, GError** error) {
  *result = NULL;
  int32_t pages = 0;
  int32_t status = pcx_page_count(reader, &pages);
  pcx_page_info info;
  if (status == PCX_OK) {
    status = pcx_describe(reader, 1, &info);
  }
  uint64_t size = 0;
  if (status == PCX_OK) {
    /* Refuses a page above the limits or one its data could never fill
     * before anything is allocated for it. */
    status = pcx_decoded_size(reader, 1, PCX_FORMAT_RGB8, &size);
  }
  if (status != PCX_OK) {
    SetError(error, status);
    return FALSE;
  }
  if (context != NULL && context->size_func != NULL) {
    gint width = info.width, height = info.height;
    context->size_func(&width, &height, context->user_data);
    if (width == 0 || height == 0) {
      return TRUE;
    }
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, info.width, info.height);
  if (pixbuf == NULL) {
    SetError(error, PCX_ERR_NO_MEMORY);
    return FALSE;
  }
  /* A row left unfilled by a short page shows white, not what the
   * allocator left there. */
  memset(gdk_pixbuf_get_pixels(pixbuf), 0xFF, gdk_pixbuf_get_byte_length(pixbuf));
  SetIntOption(pixbuf, "n-pages", pages);
  if (pages > 1) {
    gdk_pixbuf_set_option(pixbuf, "multipage", "yes");
  }
  if (info.x_dpi > 0 && info.y_dpi > 0) {
    SetIntOption(pixbuf, "x-dpi", info.x_dpi);
    SetIntOption(pixbuf, "y-dpi", info.y_dpi);
  }
  if (context != NULL && context->prepared_func != NULL) {
    context->prepared_func(pixbuf, NULL, context->user_data);
  }
  RowTarget target = {pixbuf, context};
  status = pcx_decode_rows(reader, 1, PCX_FORMAT_RGB8, StoreRow, &target);
  if (status != PCX_OK) {
    SetError(error, status);
    g_object_unref(pixbuf);
    return FALSE;
  }
  *result = pixbuf;
  return TRUE;
}

static GdkPixbuf* LoadFile(FILE* file, GError** error) {
  pcx_reader* reader = pcx_reader_new();
  if (reader == NULL) {
    SetError(error, PCX_ERR_NO_MEMORY);
    return NULL;
  }
  GdkPixbuf* pixbuf = NULL;
  int32_t status = pcx_reader_open_fd(reader, fileno(file));
  if (status != PCX_OK) {
    SetError(error, status);
  } else {
    (void)LoadFirstPage(reader, NULL, &pixbuf, error);
  }
  pcx_reader_free(reader);
  return pixbuf;
}

static gpointer BeginLoad(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                          GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
  (void)error;
  PcxContext* context = g_new0(PcxContext, 1);
  context->size_func = size_func;
  context->prepared_func = prepared_func;
  context->updated_func = updated_func;
  context->user_data = user_data;
  context->bytes = g_byte_array_new();
  return context;
}

static gboolean LoadIncrement(gpointer data, const guchar* buffer, guint size, GError** error) {
  PcxContext* context = data;
  /* The bytes kept are bounded as the library bounds a source it reads
   * whole. */
  if ((guint64)context->bytes->len + size > PCX_DEFAULT_MAX_BYTES) {
    SetError(error, PCX_ERR_LIMIT);
    return FALSE;
  }
  g_byte_array_append(context->bytes, buffer, size);
  return TRUE;
}

static gboolean StopLoad(gpointer data, GError** error) {
  PcxContext* context = data;
  gboolean loaded = FALSE;
  pcx_reader* reader = pcx_reader_new();
  if (reader == NULL) {
    SetError(error, PCX_ERR_NO_MEMORY);
  } else {
    int32_t status = pcx_reader_open_memory(reader, context->bytes->data, context->bytes->len);
    if (status != PCX_OK) {
      SetError(error, status);
    } else {
      GdkPixbuf* pixbuf = NULL;
      loaded = LoadFirstPage(reader, context, &pixbuf, error);
      if (pixbuf != NULL) {
        g_object_unref(pixbuf); /* the loader holds its own reference */
      }
    }
    pcx_reader_free(reader);
  }
  g_byte_array_unref(context->bytes);
  g_free(context);
  return loaded;
}

void fill_vtable(GdkPixbufModule* module) {
  module->load = LoadFile;
  module->begin_load = BeginLoad;
  module->stop_load = StopLoad;
  module->load_increment = LoadIncrement;
}

void fill_info(GdkPixbufFormat* info) {
  /* The manufacturer byte 10, a version of 0, 2, 3, 4 or 5 and an encoding
   * of 0 (stored) or 1 (run-length); 'z' is a zero byte in the mask. A DCX
   * file starts with its 32-bit mark. */
  static GdkPixbufModulePattern signature[] = {
      {"\x0a\x05\x01", NULL, 80}, {"\x0a\x04\x01", NULL, 80}, {"\x0a\x03\x01", NULL, 80},
      {"\x0a\x02\x01", NULL, 80}, {"\x0a\x01\x01", NULL, 80}, {"\x0a \x01", " z ", 80},   {"\x0a\x05 ", "  z", 60},
      {"\x0a\x04 ", "  z", 60},   {"\x0a\x03 ", "  z", 60},   {"\x0a\x02 ", "  z", 60},
      {"\x0a  ", " zz", 60},      {"\xb1\x68\xde\x3a", NULL, 100}, {NULL, NULL, 0}};
  static gchar* mime_types[] = {"image/vnd.zbrush.pcx", "image/x-pcx", "image/x-dcx", NULL};
  static gchar* extensions[] = {"pcx", "dcx", NULL};
  info->name = "pcx";
  info->signature = signature;
  info->description = "PCX and DCX images";
  info->mime_types = mime_types;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = "MIT";
}
