# The domain table, domain settings and the domain operations.
target_sources(kestrova_store PRIVATE
)
