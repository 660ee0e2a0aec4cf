-- A small log database for the read tool tests, loaded after the schema of
-- tests/database/fixture.h. Day numbers sit around "today" = 8474, which the
-- tests inject through the clock in every time zone (8474 is 2024-03-15 east
-- of UTC and 2024-03-14 west of it). Dates in the comments are east of UTC.
--
-- The read tool tests pin exact results for the days 8462..8474 and for the
-- older single days 8400, 8365, 8330 and 8074. Put rows for new cases on
-- other days (or update those expectations), so each case keeps showing what
-- it was written for.

INSERT INTO ActiveFoods (UniqueId, Name) VALUES
  (X'A1000000000000000000000000000001', 'Oatmeal'),
  (X'A1000000000000000000000000000002', 'Oat Milk'),
  (X'A1000000000000000000000000000003', 'oat milk'),
  (X'A1000000000000000000000000000004', 'Oat Milk Barista'),
  (X'A1000000000000000000000000000005', 'Chicken Breast'),
  (X'A1000000000000000000000000000006', 'Protein Shake'),
  (X'A1000000000000000000000000000007', '');
-- X'A10000000000000000000000000000FF' is logged but has no ActiveFoods row.

INSERT INTO FoodLogEntries (Date, MealType, Quantity, MeasureName, Calories, Fat, Protein, Carbohydrates,
                            SaturatedFat, Fiber, Sugars, Cholesterol, Sodium, FoodUniqueId, Deleted, EntryOrder)
VALUES
  -- 8474, today: every meal code, NULL nutrients, an unknown food, an entry
  -- without a food id, a food with an empty name and a deleted row.
  (8474, 0, 240, 'ml', 120, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, X'A1000000000000000000000000000002', 0, 0),
  (8474, 0, 1, 'cup', 150, 3, 5, 27, 0.5, 4, 1, 0, 2, X'A1000000000000000000000000000001', 0, 1),
  (8474, 1, 1, 'bowl', 80, 0, 0, 0, 0, 0, 0, 0, 0, X'A1000000000000000000000000000007', 0, 1),
  (8474, 1, 1, 'serving', 300, 10, 20, 30, 2, 3, 5, 40, 500, X'A10000000000000000000000000000FF', 0, 0),
  (8474, 2, 1, 'cup', 999, 9, 9, 9, 9, 9, 9, 9, 9, X'A1000000000000000000000000000001', 1, 0),
  (8474, 3, 2, 'piece', 50, 1, 1, 8, 0, 1, 5, 0, 10, NULL, 0, 0),
  (8474, 5, 200, 'g', 330, 7, 62, 0, 2, 0, 0, 170, 148, X'A1000000000000000000000000000005', 0, 0),
  -- 8471: 100 g protein, 200 g carbohydrate, 50 g fat, 1650 kcal in all.
  (8471, 0, 250, 'ml', 130, 5, 4, 20, 0, 2, 0, 0, 100, X'A1000000000000000000000000000003', 0, 0),
  (8471, 0, 250, 'ml', 130, 5, 4, 20, 0, 2, 0, 0, 100, X'A1000000000000000000000000000003', 0, 1),
  (8471, 1, 200, 'ml', 140, 8, 2, 10, 0, 0, 0, 0, 50, X'A1000000000000000000000000000004', 0, 0),
  (8471, 2, 400, 'g', 1250, 32, 90, 150, 9, 6, 4, 200, 750, X'A1000000000000000000000000000005', 0, 0),
  (8471, 3, 250, 'ml', 120, 5, 4, 20, 0, 2, 0, 0, 100, X'A1000000000000000000000000000002', 1, 0),
  -- 8469: every entry lacks calories.
  (8469, 3, 1, 'scoop', NULL, 2, 25, 3, 1, 1, 1, 10, 150, X'A1000000000000000000000000000006', 0, 0),
  (8469, 3, 1, 'scoop', NULL, 2, 25, 3, 1, 1, 1, 10, 150, X'A1000000000000000000000000000006', 0, 1),
  (8466, 0, 80, 'g', 300, 6, 10, 54, 1, 8, 1, 0, 4, X'A1000000000000000000000000000001', 0, 0),
  (8464, 0, 240, 'ml', 120, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, X'A1000000000000000000000000000002', 0, 0),
  -- Older weeks, one day each, and a day more than a year back.
  (8400, 0, 1, 'cup', 150, 3, 5, 27, 0.5, 4, 1, 0, 2, X'A1000000000000000000000000000001', 0, 0),
  (8365, 2, 200, 'g', 330, 7, 62, 0, 2, 0, 0, 170, 148, X'A1000000000000000000000000000005', 0, 0),
  (8330, 0, 1, 'cup', 150, 3, 5, 27, 0.5, 4, 1, 0, 2, X'A1000000000000000000000000000001', 0, 0),
  (8074, 0, 240, 'ml', 120, 5, 4, 20, 0, 2, 0, 0, 100, X'A1000000000000000000000000000002', 0, 0);

INSERT INTO ExerciseLogEntries (Date, ExerciseName, Minutes, CaloriesBurned, Deleted) VALUES
  (8474, 'Running', 30, 300, 0),
  (8474, 'Running', 99, 999, 1),
  (8471, 'Running', 10, 100, 0),
  (8470, 'Cycling', 60, 500, 0),
  (8467, 'Swimming', 45, 350, 0),
  (8466, 'Running', 20, 200, 0),
  (8462, NULL, 15, 40, 0);

-- Two weigh-ins on the latest day, the same weight at both ends of week
-- 8463..8469, and deleted rows that would otherwise be the latest and the
-- only one before 8400.
INSERT INTO RecordedWeights (Date, Weight, LastUpdated, Deleted) VALUES
  (8474, 170.0, 1710500000, 1),
  (8473, 180.0, 1710400000, 0),
  (8473, 180.0, 1710430000, 0),
  (8471, 181.0, 1710250000, 0),
  (8465, 182.0, 1709750000, 0),
  (8390, 190.0, 1704000000, 1);

INSERT INTO Goals (Name, Value) VALUES
  ('plan', '1'),
  ('goalWeight', '165.5'),
  ('startWeight', '200'),
  ('currentWeight', '180.4 lbs'),
  ('heightInches', '70'),
  ('calorieOverride', '1850.5'),
  ('GoalWeight', '999'),
  ('plan', '2');

INSERT INTO UserGoals (Name, Value) VALUES ('budget', '2000');

INSERT INTO ApplicationState (Name, Value) VALUES ('databaseUserId', 12345), ('username', 'tester');
