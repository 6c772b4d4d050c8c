// The exported entry points: one-line shims over the drivers.
#include "filter/exports.h"

#include "filter/info_query.h"
#include "load/load_driver.h"
#include "save/save_driver.h"

extern "C" {

int32_t fltInfo(FilterInfoRequest* request) {
  return request == nullptr || request->Info == nullptr ? 0 : pcx::filter::DescribePage(*request);
}

int32_t fltLoad(FilterLoadRequest* request) { return pcx::load::LoadPage(request); }

int32_t fltSave(FilterSaveRequest* request) { return pcx::save::SavePage(request); }

int32_t PCX_DLLMAIN_CALL DllMain(void* /*module*/, uint32_t /*reason*/, void* /*reserved*/) { return 1; }

}  // extern "C"
