/*
 * Decides by reflection whether a message tree holds -0.0 in any singular float or double field,
 * and rewrites such fields to 0.0. Both entry points share any_field, which visits the set fields
 * of one message level; each visitor recurses into singular and repeated sub-messages itself.
 * has_negative_zero stops at the first hit, while the visitor in clear_negative_zero always
 * returns false, so every field is reached.
 */
#include "messages/negative_zero.h"

#include <cmath>
#include <vector>

namespace qx::messages::detail {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

template <class T>
bool negative_zero(T value) {
  // The comparison alone cannot tell the zeros apart, because -0.0 == 0 holds; signbit settles it:
  // -0.0f gives true, 0.0f gives false, and a negative NaN already fails the first test.
  return value == 0 && std::signbit(value);
}

// Calls `visit` for each set field until it yields true. Repeated float
// fields do not occur in the schema, so the visitors look at singular ones
// and walk repeated messages element by element.
template <class Visit>
bool any_field(const Message& message, Visit&& visit) {
  const Reflection* reflection = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  // ListFields reports only fields that are present, so absent sub-messages are never entered.
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (visit(*field)) return true;
  }
  return false;
}

}  // namespace

bool has_negative_zero(const Message& message) {
  const Reflection* reflection = message.GetReflection();
  return any_field(message, [&](const FieldDescriptor& field) {
    switch (field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_FLOAT:
        // The is_repeated guard keeps GetFloat, a singular accessor, from being called on a
        // repeated float field.
        return !field.is_repeated() && negative_zero(reflection->GetFloat(message, &field));
      case FieldDescriptor::CPPTYPE_DOUBLE:
        return !field.is_repeated() && negative_zero(reflection->GetDouble(message, &field));
      case FieldDescriptor::CPPTYPE_MESSAGE:
        if (!field.is_repeated()) return has_negative_zero(reflection->GetMessage(message, &field));
        for (int i = 0; i < reflection->FieldSize(message, &field); ++i) {
          if (has_negative_zero(reflection->GetRepeatedMessage(message, &field, i))) return true;
        }
        return false;
      default:
        return false;
    }
  });
}

void clear_negative_zero(Message& message) {
  const Reflection* reflection = message.GetReflection();
  any_field(message, [&](const FieldDescriptor& field) {
    switch (field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_FLOAT:
        if (!field.is_repeated() && negative_zero(reflection->GetFloat(message, &field))) {
          reflection->SetFloat(&message, &field, 0.0f);
        }
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        if (!field.is_repeated() && negative_zero(reflection->GetDouble(message, &field))) {
          reflection->SetDouble(&message, &field, 0.0);
        }
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        if (!field.is_repeated()) {
          // The field came from ListFields, so the sub-message already exists and MutableMessage
          // hands back that one.
          clear_negative_zero(*reflection->MutableMessage(&message, &field));
        } else {
          for (int i = 0; i < reflection->FieldSize(message, &field); ++i) {
            clear_negative_zero(*reflection->MutableRepeatedMessage(&message, &field, i));
          }
        }
        break;
      default:
        break;
    }
    return false;
  });
}

}  // namespace qx::messages::detail
