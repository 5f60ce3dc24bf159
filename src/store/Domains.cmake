# The domain table, domain settings and the domain operations.
target_sources(kestrova_store PRIVATE
  DomainTable.cpp DomainTable.h
  DomainConfig.cpp DomainConfig.h
  DomainNames.cpp DomainNames.h
  DomainDatabase.cpp DomainDatabase.h
  DomainOperations.cpp DomainOperations.h
)
