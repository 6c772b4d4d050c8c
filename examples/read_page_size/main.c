/* Reads the size of page 1 of a PCX or DCX file through fltInfo, with the
   stand-in kernel's file services, as the toolkit would. */
#include <stdio.h>

#include "filter/exports.h"
#include "kernel/services.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int32_t handle = KernelOpen(argv[1], PCX_OPEN_READ, PCX_MODE_READ);
  if (handle < 0) return 1;
  FileInfoRecord info = {0};
  FilterInfoRequest request = {0};
  request.FileHandle = handle;
  request.Info = &info;
  request.PageNumber = 1;
  const int32_t status = fltInfo(&request);
  KernelClose(handle);
  if (status != 1) return 1;
  printf("%d x %d, %d bits\n", info.Width, info.Height, info.BitsPerPixel);
  return 0;
}
