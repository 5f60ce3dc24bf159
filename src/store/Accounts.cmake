# Account records, remote accounts, groups and the account cache.
target_sources(kestrova_store PRIVATE
)
