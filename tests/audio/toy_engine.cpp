#include "toy_engine.h"

#include "quietlume/quietlume_core.h"

namespace quietlume::testing {

QString toyModelUnloadableReason(const QString &root)
{
    const ql_handle handle = ql_create();
    const QByteArray resources = (root + "/resources").toUtf8();
    const QByteArray model = (root + "/models/mrt2_small/mrt2_small.mlxfn").toUtf8();
    const bool loaded = ql_load(handle, resources.constData(), model.constData());
    ql_destroy(handle);
    return loaded ? QString() : QStringLiteral("the engine cannot load the toy music graph yet (ql_load failed)");
}

} // namespace quietlume::testing
