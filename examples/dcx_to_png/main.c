/* dcx_to_png FILE PREFIX: every page of a PCX or DCX file as PREFIX-N.png. */
#include <pcx/pcx.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  pcx_reader* reader = pcx_reader_new();
  /* Status carries the first failure through to the end: wrong arguments skip the count and the
     loop, yet the message and the reader's release still run. */
  int32_t status = argc == 3 ? pcx_reader_open_file(reader, argv[1]) : PCX_ERR_ARGUMENT;
  int32_t pages = 0;
  if (status == PCX_OK) status = pcx_page_count(reader, &pages);
  for (int32_t page = 1; status == PCX_OK && page <= pages; ++page) {
    pcx_page_info info;
    uint64_t size = 0;
    /* Both breaks come before this pass allocates its pixels, so leaving here leaks nothing. */
    if ((status = pcx_describe(reader, page, &info)) != PCX_OK) break;
    if ((status = pcx_decoded_size(reader, page, PCX_FORMAT_RGBA8, &size)) != PCX_OK) break;
    png_image png = {0};
    png.version = PNG_IMAGE_VERSION;
    png.width = (png_uint_32)info.width;
    png.height = (png_uint_32)info.height;
    png.format = PNG_FORMAT_RGBA;
    void* pixels = malloc((size_t)size);
    char name[4096];
    snprintf(name, sizeof name, "%s-%d.png", argv[2], (int)page);
    /* A failed allocation skips the decode and reaches free with NULL, which does nothing. The row
       stride of 0 tells libpng the rows lie packed without padding, width * 4 bytes each. */
    if (pixels == NULL) status = PCX_ERR_NO_MEMORY;
    else if ((status = pcx_decode(reader, page, PCX_FORMAT_RGBA8, pixels, size, NULL, NULL)) == PCX_OK &&
             !png_image_write_to_file(&png, name, 0, pixels, 0, NULL)) status = PCX_ERR_WRITE;
    free(pixels);
  }
  if (status != PCX_OK) fprintf(stderr, "dcx_to_png: %s: %s\n", argc > 1 ? argv[1] : "usage: FILE PREFIX", pcx_error_message(status));
  pcx_reader_free(reader);
  return status == PCX_OK ? 0 : 1;
}
