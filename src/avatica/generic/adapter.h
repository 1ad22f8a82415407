// The generic dialect adapter (see avatica/adapter.h).
#ifndef KESTROM_AVATICA_GENERIC_ADAPTER_H_
#define KESTROM_AVATICA_GENERIC_ADAPTER_H_

#include "avatica/adapter.h"

namespace kestrom::avatica::generic {

// Supplies this dialect's part of avatica::Adapter through the three overrides below; everything
// else is inherited unchanged.
class Adapter final : public avatica::Adapter {
 public:
  ResponseError ErrorResponseToResponseError(const wire::ErrorResponse& reply) const override;
  Column GetColumnTypeDefinition(const wire::ColumnMetaData& column) const override;
  std::string GetPingStatement() const override;
};

}  // namespace kestrom::avatica::generic

#endif  // KESTROM_AVATICA_GENERIC_ADAPTER_H_
