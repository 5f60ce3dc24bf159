target_sources(kestrova_core_tests PRIVATE
)
