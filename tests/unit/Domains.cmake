target_sources(kestrova_core_tests PRIVATE
  unit/DomainTableTest.cpp
  unit/DomainOperationsTest.cpp
  unit/DomainCliTest.cpp
)
