#include "consolecore/DomainEditorBindings.h"

#include "store/domains/DomainConfig.h"

#include <vector>

namespace kestrova {

namespace {

std::vector<RecordBinding> BuildBindings() {
    std::vector<RecordBinding> out;
    for (const DomainConfigField& f : DomainConfigFieldTable()) {
        RecordBinding b;
        b.control = f.control;
        b.field = FieldOf(f);
        switch (b.field.width) {
        case FieldWidth::Text:
            b.conversion = Conversion::Text;
            break;
        case FieldWidth::Bool:
            b.conversion = Conversion::Check;
            break;
        default:
            // An empty edit, or a number the field cannot hold, stores 0.
            b.conversion = Conversion::RangedNumber;
            break;
        }
        if (f.name == "DomainType") {
            // A type this editor does not know shows, and is stored as, Standard.
            b.conversion = Conversion::IndexOrFirst;
        } else if (f.name == "ForwardUnknown") {
            // Mail for unknown users: two radio buttons over the Boolean.
            b.conversion = Conversion::Radio;
            b.value = 1;
            RecordBinding reject = b;
            reject.control = "RejectRadio";
            reject.value = 0;
            out.push_back(reject);
        }
        out.push_back(b);
    }
    return out;
}

} // namespace

std::span<const RecordBinding> DomainEditorBindings() {
    static const std::vector<RecordBinding> bindings = BuildBindings();
    return bindings;
}

} // namespace kestrova
