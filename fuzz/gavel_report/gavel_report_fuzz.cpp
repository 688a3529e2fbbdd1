// Fuzz target: the report parser and the controller's handling of a peer report.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gavel/CGavel.h"
#include "gavel/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReportHead head;
  std::vector<ReportPipeEntry> entries;
  // The low two bits of the first byte pick a limit from 1 to 4, so 0x07 gives 4; empty input uses
  // 2.
  const size_t max = size > 0 ? (data[0] & 3) + 1 : 2;
  if (Report_Parse(data, size, &head, &entries, max)) {
    if (entries.size() > max) abort();
    // A pipe entry whose lists were refused must carry none of their numbers.
    for (const ReportPipeEntry& e : entries)
      if (e.drop.size() > kReportMaxListNumbers || e.retransmit.size() > kReportMaxListNumbers ||
          (!e.listsOk && (!e.drop.empty() || !e.retransmit.empty())))
        abort();
  }
  // Static, so the controller's state carries over from one input to the next.
  static CGavel gavel;
  AVDSlice s;
  memset(&s, 0, sizeof(s));
  s.type = kSliceReport;
  s.index = s.remaining = 100;
  // Clamped so that the copy below fits the payload.
  s.payloadLen = static_cast<uint16_t>(size > kSlicePayloadMax ? kSlicePayloadMax : size);
  if (size) memcpy(s.payload, data, s.payloadLen);
  s.dataNo = size >= 4 ? data[size - 1] : 1;
  gavel.OnRecvDet(s);
  return 0;
}
