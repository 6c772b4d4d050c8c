/* libpcx: PCX and DCX images for programs that embed them.
 *
 * A plain C library over the PCX filter (fltInfo, fltLoad, fltSave) and the
 * stand-in imaging kernel: every page is described, decoded and written by
 * the filter itself; the library adds what every host needs around it:
 * sources other than a file name, a page count, the damage a page shows,
 * limits on what a small file can make a host allocate, pixels in the
 * layouts programs use, and a count of the rows delivered.
 *
 * The common case is one call:
 *
 *     uint32_t w, h;
 *     uint8_t* rgba;
 *     if (pcx_load_file("scan.dcx", 2, PCX_FORMAT_RGBA8, &rgba, &w, &h) == PCX_OK) {
 *       ...  // w * h pixels of red, green, blue, alpha (255)
 *       pcx_free(rgba);
 *     }
 *
 * The advanced form is a reader (pcx_reader_new), opened on one source,
 * with its limits, asked for its pages (pcx_page_count, pcx_describe) and
 * decoded page by page into a buffer (pcx_decode) or row by row through a
 * callback (pcx_decode_rows). Pages are written with pcx_write_file (a new
 * PCX file) and pcx_append_page (one more page of a DCX file); an update
 * session (pcx_update_open_append) adds several pages, from buffers or row
 * by row, as one change that is undone if it does not complete.
 *
 * Conventions. Every function that can fail returns an int32_t status:
 * PCX_OK (0) or a negative PCX_ERR_* code, which pcx_error_message turns
 * into a sentence. Pages are numbered from 1. Sizes are in bytes, as
 * uint64_t, whatever the platform; rows are top row first, packed with no
 * padding. Nothing here throws, prints or exits.
 *
 * Threads. A reader belongs to one thread at a time; separate readers may
 * be used on separate threads at once, also on the same file or the same
 * memory block (each has its own position). The one-call functions, the
 * writers and pcx_error_message may be called from any thread. A memory
 * block given to a reader is only read, so one block may back several
 * readers on several threads.
 *
 * Limits. Every reader starts with PCX_DEFAULT_MAX_PIXELS and
 * PCX_DEFAULT_MAX_BYTES; a page above them is refused before anything is
 * allocated for it, and so is a page whose header claims more pixels than
 * its data could ever decode to (a small file claiming a huge page), at
 * any limits.
 */
#ifndef PCX_PCX_H
#define PCX_PCX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(PCX_LIBRARY_BUILD)
#define PCX_API __declspec(dllexport)
#else
#define PCX_API __declspec(dllimport)
#endif
#else
#define PCX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; pcx_version() gives the library's. */
#define PCX_VERSION_MAJOR 1
#define PCX_VERSION_MINOR 0
#define PCX_VERSION_PATCH 0
/* major * 10000 + minor * 100 + patch, e.g. 10000 for 1.0.0. */
PCX_API uint32_t pcx_version(void);

/* ---- Status codes ---------------------------------------------------- */
#define PCX_OK 0
#define PCX_ERR_ARGUMENT (-1)      /* a null pointer, or a value out of its range */
#define PCX_ERR_NO_MEMORY (-2)     /* memory could not be had */
#define PCX_ERR_OPEN (-3)          /* the source could not be opened or read */
#define PCX_ERR_NOT_PCX (-4)       /* the source is not a PCX or DCX file */
#define PCX_ERR_NO_PAGE (-5)       /* no such page in the file */
#define PCX_ERR_DAMAGED (-6)       /* the page's header cannot be read */
#define PCX_ERR_NO_PIXELS (-7)     /* the page's width or height is 0 or less */
#define PCX_ERR_LIMIT (-8)         /* the page or source is above the reader's limits */
#define PCX_ERR_IMPLAUSIBLE (-9)   /* the header claims more pixels than its data can make */
#define PCX_ERR_SHORT_PAGE (-10)   /* the filter delivered fewer rows than the page's height */
#define PCX_ERR_BUFFER (-11)       /* the caller's buffer is smaller than the page needs */
#define PCX_ERR_FORMAT (-12)       /* the pixel format does not suit the page or the call */
#define PCX_ERR_STOPPED (-13)      /* the row callback asked to stop */
#define PCX_ERR_FILTER (-14)       /* the filter failed; pcx_filter_status tells its code */
#define PCX_ERR_WRITE (-15)        /* the output file could not be written */
#define PCX_ERR_FULL (-16)         /* the DCX file already holds its most pages (1023) */
#define PCX_ERR_STATE (-17)        /* the reader has no source open, or one already */
#define PCX_ERR_DIRECTORY (-18)    /* the DCX directory lists a page past the end of the file */

/* A sentence for a status ("the page's header claims more pixels than its
 * data can make"); never null; static storage. */
PCX_API const char* pcx_error_message(int32_t status);

/* ---- Pixel formats --------------------------------------------------- */
#define PCX_FORMAT_RGBA8 1  /* 4 bytes a pixel: red, green, blue, 255 */
#define PCX_FORMAT_RGB8 2   /* 3 bytes a pixel: red, green, blue */
#define PCX_FORMAT_GREY8 3  /* 1 byte a pixel: (77 R + 150 G + 29 B + 128) / 256 */
#define PCX_FORMAT_INDEX8 4 /* 1 byte a pixel: an index into the page's palette;
                               pages of 1, 4 and 8 bits only */
#define PCX_FORMAT_PACKED 5 /* for writing only: rows as the page holds them,
                               bits_per_pixel 1 or 4 (indices packed high bits
                               first, (width x bits + 7) / 8 bytes a row), 8 (an
                               index a byte) or 24 (red, green, blue) */

/* ---- Limits ---------------------------------------------------------- */
#define PCX_DEFAULT_MAX_PIXELS (UINT64_C(1) << 28)
#define PCX_DEFAULT_MAX_BYTES (UINT64_C(1) << 30)

/* ---- Page descriptions ----------------------------------------------- */
/* Where a page's palette comes from. */
#define PCX_PALETTE_NONE 0        /* a 24-bit page */
#define PCX_PALETTE_HEADER 1      /* the 16 colours of the header (2 of them for 1 bit) */
#define PCX_PALETTE_FIXED_EIGHT 2 /* three 1-bit planes of version 4: eight fixed colours */
#define PCX_PALETTE_EXTENDED 3    /* the 256 colours behind the page's data */
#define PCX_PALETTE_GREY_RAMP 4   /* an 8-bit page without its 256 colours: shown in grey (the
                                     filter found them neither behind its last line nor at its end) */

/* What is wrong with a page, as bits of pcx_page_info.damage. */
#define PCX_DAMAGE_SHORT_DATA 0x1u      /* its data ends in row short_row (blank from there) */
#define PCX_DAMAGE_NO_PALETTE 0x2u      /* an 8-bit page without its 256 colours */
#define PCX_DAMAGE_UNKNOWN_LAYOUT 0x4u  /* planes the filter does not know (loaded as 24 bits) */
#define PCX_DAMAGE_SHORT_LINES 0x8u     /* plane lines shorter than its width needs */
#define PCX_DAMAGE_NO_PIXELS 0x10u      /* width or height 0 or less */
#define PCX_DAMAGE_IMPLAUSIBLE 0x20u    /* claims more pixels than its data can make */
#define PCX_DAMAGE_ENTRY_PAST_END 0x40u /* its directory entry lies past the end of the file */
#define PCX_DAMAGE_ENTRY_IN_DIRECTORY 0x80u /* its directory entry lies inside the directory */
#define PCX_DAMAGE_ENTRY_REPEATED 0x100u    /* its entry repeats an earlier page's */
#define PCX_DAMAGE_HEADER 0x200u        /* its header cannot be read: nothing else is known */
#define PCX_DAMAGE_ENTRY_AT_END 0x400u  /* its entry is the end of the file: its bytes were never written */
#define PCX_DAMAGE_NOT_A_HEADER 0x800u  /* its entry points at bytes that are not a PCX header */
#define PCX_DAMAGE_HEADER_CUT 0x1000u   /* its header is cut short by the next page or the end of the file */
#define PCX_DAMAGE_UNLISTED_BYTES 0x2000u  /* its last line is followed by the start of a page no entry
                                              lists, from own_end to end */
#define PCX_DAMAGE_PALETTE_FOLLOWED 0x4000u /* an 8-bit page whose 256 colours lie behind its last line
                                               but are followed by bytes of no page, from own_end to end;
                                               the filter shows its colours (PCX_PALETTE_EXTENDED) */

typedef struct pcx_page_info {
  int32_t number;          /* 1-based */
  int32_t width, height;   /* pixels; may be 0 or less on a damaged page */
  int32_t bits_per_pixel;  /* as decoded: 1, 4, 8 or 24 */
  int32_t plane_bits, plane_count, plane_line_bytes; /* as the header gives them */
  int32_t version, encoding;
  int32_t x_dpi, y_dpi;
  int32_t palette_kind;      /* PCX_PALETTE_* */
  uint32_t palette_colours;  /* 0, 2, 16 or 256 */
  uint8_t palette[256 * 3];  /* red, green, blue; palette_colours entries used */
  uint32_t start, end;       /* the page's bytes in the file */
  uint32_t damage;           /* PCX_DAMAGE_* bits; 0 for a sound page */
  int32_t short_row;         /* with PCX_DAMAGE_SHORT_DATA: the 1-based first row the data cannot fill */
  uint32_t own_end;          /* where the page's own bytes end: end, or earlier when bytes of no page
                                follow its last line (PCX_DAMAGE_UNLISTED_BYTES, _PALETTE_FOLLOWED) */
  int32_t same_as;           /* with PCX_DAMAGE_ENTRY_REPEATED: the first page listed at the same offset */
  int32_t filter_page;       /* the page the filter describes when asked for this one: number, 0 when
                                it describes none, another page when it counts the entries otherwise */
  int32_t header_start;      /* 1 when the bytes at start begin as a PCX header does, also one cut short */
  int32_t info_bits;         /* bits a pixel as the filter describes the page (planes x plane bits,
                                2 and 3 given as 4); bits_per_pixel is the depth its rows come at */
  uint32_t size_in_bytes;    /* the bitmap's size as the filter describes it */
  uint8_t reserved[40];      /* zero; room for later fields */
} pcx_page_info;

/* What a file holds beyond its pages. */
#define PCX_FILE_NEITHER 0 /* neither a PCX nor a DCX file (also an empty one) */
#define PCX_FILE_PCX 1     /* one page at offset 0 */
#define PCX_FILE_DCX 2     /* a page directory at offset 0 */
/* What is wrong with the file, as bits of pcx_file_info.damage. */
#define PCX_FILE_DAMAGE_ENTRY_AFTER_LAST 0x1u /* the directory's 1024th entry, where the 0 ending a full
                                                 directory belongs, holds offset extra_entry */

typedef struct pcx_file_info {
  uint64_t size;          /* bytes in the source */
  int32_t kind;           /* PCX_FILE_* */
  int32_t page_count;     /* as pcx_page_count; 0 for a file that is neither */
  uint32_t damage;        /* PCX_FILE_DAMAGE_* bits */
  uint32_t extra_entry;   /* with PCX_FILE_DAMAGE_ENTRY_AFTER_LAST */
  uint8_t reserved[40];   /* zero; room for later fields */
} pcx_file_info;

/* ---- Readers --------------------------------------------------------- */
typedef struct pcx_reader pcx_reader;

/* A reader with the default limits and no source; null without memory. */
PCX_API pcx_reader* pcx_reader_new(void);
/* Closes the source and frees the reader; null is ignored. */
PCX_API void pcx_reader_free(pcx_reader* reader);

/* The most pixels (width x height) of a page the reader decodes, and the
 * most bytes it allocates or asks a caller to provide for one page or one
 * source read through a callback; 0 keeps the current value. */
PCX_API int32_t pcx_reader_set_limits(pcx_reader* reader, uint64_t max_pixels, uint64_t max_bytes);

/* Sources; one per reader, opened once. The file is opened at once and held
 * until pcx_reader_free, so every later question is asked of what was
 * opened, whatever happens to the name. */
PCX_API int32_t pcx_reader_open_file(pcx_reader* reader, const char* path);
/* An open descriptor (POSIX, or a C runtime descriptor on Windows), read at
 * positions of the reader's own; the caller keeps it open until
 * pcx_reader_free and closes it afterwards. */
PCX_API int32_t pcx_reader_open_fd(pcx_reader* reader, int32_t fd);
/* size bytes at data, not copied: they must stay unchanged until
 * pcx_reader_free. */
PCX_API int32_t pcx_reader_open_memory(pcx_reader* reader, const void* data, uint64_t size);
/* Bytes from a callback, read to their end at once and kept by the reader
 * (the filter seeks, so a stream is taken whole); more than the reader's
 * byte limit gives PCX_ERR_LIMIT. The callback fills up to size bytes at
 * buffer and returns how many it gave, 0 at the end, or a negative number
 * for a failure (PCX_ERR_OPEN). */
typedef int64_t (*pcx_read_fn)(void* user, void* buffer, uint64_t size);
PCX_API int32_t pcx_reader_open_callback(pcx_reader* reader, pcx_read_fn read, void* user);

/* The number of pages the file lists: the directory's entries for a DCX
 * file, 1 for a PCX file. */
PCX_API int32_t pcx_page_count(pcx_reader* reader, int32_t* count);

/* Describes one page without decoding it. A page whose header cannot be
 * read is still described (damage PCX_DAMAGE_HEADER, PCX_OK); a page
 * number outside 1 to pcx_page_count gives PCX_ERR_NO_PAGE. Reads the
 * page's data once to find where it ends early. */
PCX_API int32_t pcx_describe(pcx_reader* reader, int32_t page, pcx_page_info* info);

/* What pcx_describe_parts adds to the directory's and the header's facts. */
#define PCX_DESCRIBE_DATA 0x1u    /* reads the page's data once: PCX_DAMAGE_SHORT_DATA and short_row,
                                     _UNLISTED_BYTES, _PALETTE_FOLLOWED and own_end (else end) */
#define PCX_DESCRIBE_PALETTE 0x2u /* the palette the filter sets up (a load stopped at its first row) */
/* As pcx_describe, which is PCX_DESCRIBE_DATA | PCX_DESCRIBE_PALETTE, with
 * only the parts asked for: for a host that learns the rest as it decodes,
 * or has no use for the palette. */
PCX_API int32_t pcx_describe_parts(pcx_reader* reader, int32_t page, uint32_t parts, pcx_page_info* info);

/* The file as a whole: its kind, size, page count and the directory's own
 * damage. PCX_OK, or PCX_ERR_NOT_PCX with kind, size and page_count still
 * given (a DCX directory that lists no page is kind PCX_FILE_DCX with no
 * page). */
PCX_API int32_t pcx_describe_file(pcx_reader* reader, pcx_file_info* info);

/* The bytes pcx_decode writes for the page in the format (width x height x
 * bytes a pixel), after the page passed the limits and the plausibility
 * check; the status says why not otherwise. */
PCX_API int32_t pcx_decoded_size(pcx_reader* reader, int32_t page, int32_t format, uint64_t* size);

/* Decodes a page into out (at least pcx_decoded_size bytes). For
 * PCX_FORMAT_INDEX8, palette (may be null) receives 256 x 3 bytes of red,
 * green, blue, and colours (may be null) the number in use. A page that
 * yields fewer rows than its height is PCX_ERR_SHORT_PAGE; the rows that
 * came are in out. */
PCX_API int32_t pcx_decode(pcx_reader* reader, int32_t page, int32_t format, void* out, uint64_t out_size,
                           uint8_t* palette, uint32_t* colours);

/* Row by row: row(user, y, pixels, bytes) for y = 0 to height - 1, each row
 * in the format, in a buffer the library reuses for the next row; no whole
 * image is held. A result other than 0 stops the decode (PCX_ERR_STOPPED). */
typedef int32_t (*pcx_row_fn)(void* user, int32_t y, const uint8_t* pixels, uint32_t bytes);
PCX_API int32_t pcx_decode_rows(pcx_reader* reader, int32_t page, int32_t format, pcx_row_fn row, void* user);

/* The last failure code the filter itself returned through this reader (0
 * when none), for PCX_ERR_FILTER. */
PCX_API int32_t pcx_filter_status(const pcx_reader* reader);

/* ---- One call -------------------------------------------------------- */
/* Opens path, decodes the page at the default limits into a buffer of its
 * own (free it with pcx_free) and gives its size. */
PCX_API int32_t pcx_load_file(const char* path, int32_t page, int32_t format, uint8_t** pixels, uint32_t* width,
                              uint32_t* height);
PCX_API int32_t pcx_load_memory(const void* data, uint64_t size, int32_t page, int32_t format, uint8_t** pixels,
                                uint32_t* width, uint32_t* height);
PCX_API void pcx_free(void* pixels);

/* ---- Writing --------------------------------------------------------- */
/* One page to write: width x height pixels in the format, rows of stride
 * bytes (0: packed). For PCX_FORMAT_INDEX8 the palette holds colours
 * entries of red, green, blue. bits_per_pixel is the page's depth: 0 for
 * the format's own (8 for INDEX8 and GREY8, 24 for RGB8 and RGBA8), or 1
 * or 4 for INDEX8 whose indices fit; RGBA8's alpha is not kept. Every
 * pixel reads back as the colour written (indices past colours name black;
 * a 1-bit palette of two equal colours reads as black and white); a 1-bit page whose palette is
 * white then black is stored black then white with its bits complemented,
 * so its indices read back complemented. Indices at or above 2^bits are
 * refused (PCX_ERR_ARGUMENT) before the file is touched. */
typedef struct pcx_image {
  int32_t width, height;
  int32_t format;
  const uint8_t* pixels;
  uint64_t stride;
  const uint8_t* palette;
  uint32_t colours;
  int32_t bits_per_pixel;
  int32_t x_dpi, y_dpi;  /* 0: 72 */
  uint8_t reserved[32];  /* zero */
} pcx_image;

/* Writes the image as a new single-page PCX file, replacing what path held. */
PCX_API int32_t pcx_write_file(const char* path, const pcx_image* image);
/* Adds the image as the last page of the DCX file at path, made when it is
 * missing or empty; page_number (may be null) receives its number. An
 * update session of one page: the file is locked against other appends for
 * the whole call, a directory that must widen is widened in a copy, and a
 * failure leaves the file as it was. Only the status is returned, and
 * pcx_error_message names neither the file nor the system's reason; a host
 * that reports failures in full opens the session itself
 * (pcx_update_open_append, pcx_update_add_image, pcx_update_commit), whose
 * pcx_update_error gives both. */
PCX_API int32_t pcx_append_page(const char* path, const pcx_image* image, int32_t* page_number);

/* ---- The filter ------------------------------------------------------ */
/* Chooses the filter library every reader and writer of the process uses:
 * path names a filter library to load (found as the toolkit finds one: its
 * entry points by name, or by ordinal on Windows, started with DllMain);
 * null keeps the filter this library is linked with. Call it once, before
 * the first reader or writer is used; the choice then holds for the process
 * (the same choice again is PCX_OK, another PCX_ERR_STATE). PCX_ERR_OPEN
 * when the library cannot be loaded (dlerror or GetLastError tells why),
 * PCX_ERR_FILTER when it lacks an entry point or refuses to start. */
PCX_API int32_t pcx_use_filter_library(const char* path);

/* The entry point of the filter in use named "fltInfo", "fltLoad", "fltSave"
 * or "DllMain", for a host that also speaks the toolkit's records itself;
 * null for any other name. Fixes the choice of filter. */
PCX_API void* pcx_filter_entry_point(const char* name);

/* ---- Update sessions ------------------------------------------------ */
/* An update adds pages to a file (or, for a rewrite, writes a new version
 * of it) so that a page already in the file is never lost: not on a kill, a
 * full disk, a file size limit or a second writer. Opening locks the file
 * (a symlink's target; a missing file is created empty) with an exclusive
 * flock and an open file description lock, waiting for any other writer.
 * A DCX file whose directory has room for every page to add takes them in
 * place, and what the update wrote is taken out again (the old directory
 * and length restored, synced) when it does not commit; anything else (a
 * PCX file, a DCX file whose directory must widen, a new file) is copied
 * into a file of no name in the same folder (a named one beside it,
 * NAME.tmp-copy-XXXXXX, where the file system cannot; an update removes
 * those that a stopped process left), which the commit syncs and renames
 * over the file, keeping its mode and, where the process may, its owner,
 * unless the name no longer stands for the locked file. On Windows pages
 * go in place and a failed update is not undone.
 *
 * Threads: an update belongs to the thread that opened it; updates of one
 * file on separate threads or processes wait for each other at the open.
 *
 * Every function returns a status; pcx_update_error gives the sentence
 * that says what failed and why, naming the file as the caller gave it
 * and the system's reason ("cannot lock a.dcx: Permission denied"). */
typedef struct pcx_update pcx_update;

/* What an update tells its host (pcx_update_hooks.notice). */
#define PCX_NOTICE_WAITING 1 /* another writer holds the file: the open waits for it */
#define PCX_NOTICE_MOVED 2   /* the name was renamed or removed while pages went in place;
                                they are in the file the name stood for */

/* A host that removes its temporary files when a signal stops it learns of
 * each file the update makes under a name (made returns the host's handle
 * for it, given back to forget once the name is gone or in place), and
 * brackets the few steps a stop must not cut with hold(user, 1) and
 * hold(user, 0); every member may be null, and so may the hooks. */
typedef struct pcx_update_hooks {
  void* user;
  void (*notice)(void* user, int32_t notice, const char* path);
  int32_t (*made)(void* user, const char* name);
  void (*forget)(void* user, int32_t handle);
  void (*hold)(void* user, int32_t on);
  void* reserved[4]; /* null */
} pcx_update_hooks;

/* Opens path to take pages_to_add (1 to 1023) more pages. *update is set
 * whenever memory allows, also on failure (pcx_update_error tells why);
 * free it in every case. PCX_ERR_NOT_PCX, PCX_ERR_DIRECTORY or PCX_ERR_FULL
 * refuse the file before anything is written. */
PCX_API int32_t pcx_update_open_append(const char* path, int32_t pages_to_add, const pcx_update_hooks* hooks,
                                       pcx_update** update);
/* Opens an existing file of any kind for a new version of it, written by
 * the caller through pcx_update_copy_fd (POSIX only). */
PCX_API int32_t pcx_update_open_rewrite(const char* path, const pcx_update_hooks* hooks, pcx_update** update);
/* The pages the file held when opened (0 for a rewrite). */
PCX_API int32_t pcx_update_page_count(const pcx_update* update, int32_t* count);
/* 1 when the pages go into a copy, so a stop at any point leaves the file
 * as it was; 0 when they go in place. */
PCX_API int32_t pcx_update_through_copy(const pcx_update* update);
/* Adds the image (as for pcx_append_page) as the next page. */
PCX_API int32_t pcx_update_add_image(pcx_update* update, const pcx_image* image, int32_t* page_number);
/* Adds a page row by row: image gives its geometry, format, palette, depth
 * and resolution, with pixels null; fill(user, y, row, bytes) then fills
 * row y (0 = top) in the image's format, bytes = width x bytes a pixel, in
 * a buffer the library reuses. A result other than 0 stops the page
 * (PCX_ERR_STOPPED); the update is then to be freed, which undoes it. */
typedef int32_t (*pcx_fill_fn)(void* user, int32_t y, uint8_t* row, uint32_t bytes);
PCX_API int32_t pcx_update_add_rows(pcx_update* update, const pcx_image* image, pcx_fill_fn fill, void* user,
                                    int32_t* page_number);
/* For a rewrite: a new descriptor of the (empty) copy, at offset 0, for the
 * caller to write the new file to and then close, before the commit. */
PCX_API int32_t pcx_update_copy_fd(pcx_update* update, int32_t* fd);
/* Makes the update durable and, for a copy, puts it in place; a failure
 * leaves the file as it was (pcx_update_error says so). */
PCX_API int32_t pcx_update_commit(pcx_update* update);
/* Puts the file back as it was at the open, synced (a copy is dropped);
 * PCX_ERR_WRITE when it could not be (pcx_update_error tells how to mend
 * it). Commit and undo each end the update; only free is left. */
PCX_API int32_t pcx_update_undo(pcx_update* update);
/* Undoes an update that was not committed, releases the lock and frees
 * it; null is ignored. */
PCX_API void pcx_update_free(pcx_update* update);
/* The sentence for the last failure ("" when none); valid until the next
 * call on the update. */
PCX_API const char* pcx_update_error(const pcx_update* update);
/* For the last page added: the code the filter returned (1 for success,
 * else its negative code) and the system error (an errno value, 0 when
 * none) when it failed. */
PCX_API int32_t pcx_update_filter_status(const pcx_update* update);
PCX_API int32_t pcx_update_system_error(const pcx_update* update);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PCX_PCX_H */
