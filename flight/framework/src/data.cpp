/*
 * Stores a datum's type code, key and kind, and answers "invalid" as the base type name.
 */
#include "data.h"

DataBase::DataBase(DataTypeCode typeCode, const DataKey &key, DataKind kind)
    : typeCode(typeCode), key(key), kind(kind)
{
}

std::string DataBase::typeName() const
{
    return "invalid";
}
