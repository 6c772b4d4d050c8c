/* What the JavaScript side needs besides pcx.h's functions: the places of
 * the fields it reads and writes in pcx_page_info and pcx_image, checked
 * here so that a change of either struct stops the build instead of
 * shifting every field the page reads. */
#include <stddef.h>

#include "pcx/pcx.h"

#define AT(type, field, offset) _Static_assert(offsetof(type, field) == (offset), #type "." #field)

AT(pcx_page_info, number, 0);
AT(pcx_page_info, width, 4);
AT(pcx_page_info, height, 8);
AT(pcx_page_info, bits_per_pixel, 12);
AT(pcx_page_info, plane_bits, 16);
AT(pcx_page_info, plane_count, 20);
AT(pcx_page_info, plane_line_bytes, 24);
AT(pcx_page_info, version, 28);
AT(pcx_page_info, encoding, 32);
AT(pcx_page_info, x_dpi, 36);
AT(pcx_page_info, y_dpi, 40);
AT(pcx_page_info, palette_kind, 44);
AT(pcx_page_info, palette_colours, 48);
AT(pcx_page_info, palette, 52);
AT(pcx_page_info, start, 820);
AT(pcx_page_info, end, 824);
AT(pcx_page_info, damage, 828);
AT(pcx_page_info, short_row, 832);
_Static_assert(sizeof(pcx_page_info) == 900, "pcx_page_info");

AT(pcx_image, width, 0);
AT(pcx_image, height, 4);
AT(pcx_image, format, 8);
AT(pcx_image, pixels, 12);
AT(pcx_image, stride, 16);
AT(pcx_image, palette, 24);
AT(pcx_image, colours, 28);
AT(pcx_image, bits_per_pixel, 32);
AT(pcx_image, x_dpi, 36);
AT(pcx_image, y_dpi, 40);
_Static_assert(sizeof(pcx_image) == 80, "pcx_image");
