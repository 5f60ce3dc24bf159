# Backup archives of the configuration.
target_sources(kestrova_store PRIVATE
  Backup.cpp Backup.h
)
