#!/usr/bin/env python3
"""Writes a realistic, deterministic log database for benchmarks and the demo.

Usage: gen_log_db.py OUT.db [--years N] [--seed S] [--end-date YYYY-MM-DD] [--late F]

The file has the tables and columns the server reads (the same as the test
schema in tests/database/fixture.h) and covers N years ending today, or on
the day number of --end-date (so the same seed always gives the same file,
as the golden answer tests need), with a fraction F of the food entries,
weigh-ins and exercise entries stored after all the others of their table,
as entries logged days late are: about 28
food entries a day over four meals, a few skipped days, NULL nutrients now and
then, deleted rows, weigh-ins most days trending down, exercise a few times a
week, and the goal and account rows. Only the standard library is used.
"""

import argparse
import datetime
import os
import random
import sqlite3
import time

SCHEMA = """
CREATE TABLE FoodLogEntries (Date INTEGER, MealType INTEGER, Quantity REAL, MeasureName TEXT, Calories REAL,
  Fat REAL, Protein REAL, Carbohydrates REAL, SaturatedFat REAL, Fiber REAL, Sugars REAL, Cholesterol REAL,
  Sodium REAL, FoodUniqueId BLOB, Deleted INTEGER DEFAULT 0, EntryOrder INTEGER DEFAULT 0, UniqueId BLOB,
  BaseUnits REAL);
CREATE TABLE ActiveFoods (UniqueId BLOB, Name TEXT);
CREATE TABLE RecordedWeights (Date INTEGER, Weight REAL, LastUpdated INTEGER, Deleted INTEGER DEFAULT 0);
CREATE TABLE ExerciseLogEntries (Date INTEGER, ExerciseName TEXT, Minutes REAL, CaloriesBurned REAL,
  Deleted INTEGER DEFAULT 0);
CREATE TABLE Goals (Name TEXT, Value TEXT);
CREATE TABLE UserGoals (Name TEXT, Value TEXT);
CREATE TABLE ApplicationState (Name TEXT, Value);
"""

# name, unit, grams per unit, typical quantity, per 100 g: kcal, fat, protein, carbs, sat fat, fiber,
# sugars, cholesterol mg, sodium mg; meals it is eaten at.
FOODS = [
    ("Oatmeal", "cup", 80, 1, 375, 6.5, 13, 67, 1.1, 10, 1, 0, 6, "B"),
    ("Oat Milk", "ml", 1, 240, 46, 1.5, 1, 6.7, 0.2, 0.8, 4, 0, 42, "BS"),
    ("Oat Milk Barista", "ml", 1, 200, 59, 3, 1, 6.6, 0.3, 0.8, 3.3, 0, 42, "BS"),
    ("Coffee, black", "cup", 240, 1, 1, 0, 0.1, 0, 0, 0, 0, 0, 2, "BLS"),
    ("Latte", "cup", 240, 1, 56, 3, 3.2, 4.6, 1.9, 0, 4.6, 10, 40, "BS"),
    ("Banana", "medium", 118, 1, 89, 0.3, 1.1, 23, 0.1, 2.6, 12, 0, 1, "BS"),
    ("Apple", "medium", 182, 1, 52, 0.2, 0.3, 14, 0, 2.4, 10, 0, 1, "LS"),
    ("Blueberries", "g", 1, 100, 57, 0.3, 0.7, 14, 0, 2.4, 10, 0, 1, "BS"),
    ("Strawberries", "g", 1, 150, 32, 0.3, 0.7, 7.7, 0, 2, 4.9, 0, 1, "BS"),
    ("Greek Yogurt", "g", 1, 170, 97, 5, 9, 3.9, 2.4, 0, 3.6, 13, 35, "BS"),
    ("Granola", "g", 1, 50, 471, 20, 10, 64, 3.5, 7, 24, 0, 26, "B"),
    ("Egg, large", "egg", 50, 2, 143, 9.5, 12.6, 0.7, 3.1, 0, 0.4, 372, 142, "B"),
    ("Scrambled Eggs", "g", 1, 150, 149, 11, 10, 1.6, 3.3, 0, 1.4, 277, 145, "B"),
    ("Bacon", "slice", 12, 3, 541, 42, 37, 1.4, 14, 0, 0, 110, 1717, "B"),
    ("Whole Wheat Toast", "slice", 32, 2, 247, 3.4, 13, 41, 0.7, 7, 6, 0, 400, "BL"),
    ("Sourdough Bread", "slice", 50, 2, 289, 1.8, 12, 56, 0.4, 2.4, 5, 0, 602, "BL"),
    ("Butter", "tbsp", 14, 1, 717, 81, 0.9, 0.1, 51, 0, 0.1, 215, 11, "BLD"),
    ("Peanut Butter", "tbsp", 16, 2, 588, 50, 25, 20, 10, 6, 9, 0, 17, "BS"),
    ("Avocado", "half", 100, 1, 160, 15, 2, 8.5, 2.1, 6.7, 0.7, 0, 7, "BL"),
    ("Orange Juice", "ml", 1, 250, 45, 0.2, 0.7, 10, 0, 0.2, 8.4, 0, 1, "B"),
    ("Bagel with Cream Cheese", "bagel", 130, 1, 290, 10, 9, 42, 5, 1.8, 6, 25, 420, "B"),
    ("Protein Shake", "scoop", 33, 1, 370, 4, 75, 9, 1.5, 3, 3, 60, 450, "BS"),
    ("Chicken Breast", "g", 1, 200, 165, 3.6, 31, 0, 1, 0, 0, 85, 74, "LD"),
    ("Grilled Chicken Salad", "bowl", 350, 1, 90, 4, 9, 5, 1, 2, 3, 25, 180, "L"),
    ("Caesar Salad", "bowl", 300, 1, 158, 12, 5, 8, 2.5, 1.8, 2, 15, 380, "LD"),
    ("Turkey Sandwich", "sandwich", 220, 1, 220, 7, 15, 25, 2, 2.5, 4, 35, 720, "L"),
    ("Ham and Cheese Sandwich", "sandwich", 200, 1, 260, 11, 14, 27, 5, 2, 4, 40, 900, "L"),
    ("Tuna Salad", "g", 1, 150, 187, 9, 16, 9, 1.5, 0.5, 3, 13, 400, "L"),
    ("Salmon Fillet", "g", 1, 180, 208, 13, 20, 0, 3.1, 0, 0, 55, 59, "D"),
    ("Steak, sirloin", "g", 1, 220, 244, 15, 27, 0, 6, 0, 0, 80, 56, "D"),
    ("Ground Beef Tacos", "taco", 100, 3, 226, 12, 9, 20, 5, 2.5, 1.5, 30, 400, "LD"),
    ("Pepperoni Pizza", "slice", 107, 2, 298, 12, 12, 34, 5, 2, 4, 25, 680, "LD"),
    ("Margherita Pizza", "slice", 100, 2, 250, 10, 11, 30, 4.5, 2, 3.5, 20, 580, "LD"),
    ("Spaghetti Bolognese", "g", 1, 350, 132, 4.5, 7, 16, 1.7, 1.6, 2.5, 15, 290, "D"),
    ("Chicken Curry", "g", 1, 300, 130, 6, 10, 8, 2, 1.5, 3, 30, 350, "D"),
    ("White Rice", "cup", 158, 1, 130, 0.3, 2.7, 28, 0.1, 0.4, 0, 0, 1, "LD"),
    ("Brown Rice", "cup", 195, 1, 112, 0.8, 2.3, 24, 0.2, 1.8, 0.2, 0, 5, "LD"),
    ("Quinoa", "cup", 185, 1, 120, 1.9, 4.4, 21, 0.2, 2.8, 0.9, 0, 7, "LD"),
    ("Baked Potato", "medium", 173, 1, 93, 0.1, 2.5, 21, 0, 2.2, 1.2, 0, 10, "D"),
    ("French Fries", "g", 1, 120, 312, 15, 3.4, 41, 2.3, 3.8, 0.3, 0, 210, "LD"),
    ("Broccoli", "g", 1, 100, 34, 0.4, 2.8, 7, 0.1, 2.6, 1.7, 0, 33, "LD"),
    ("Green Beans", "g", 1, 100, 31, 0.2, 1.8, 7, 0, 2.7, 3.3, 0, 6, "D"),
    ("Mixed Salad Greens", "g", 1, 80, 17, 0.2, 1.5, 3.3, 0, 2, 1, 0, 28, "LD"),
    ("Olive Oil", "tbsp", 13.5, 1, 884, 100, 0, 0, 14, 0, 0, 0, 2, "LD"),
    ("Black Bean Soup", "cup", 240, 1, 48, 0.8, 2.9, 7.5, 0.2, 2.6, 0.8, 0, 280, "L"),
    ("Chicken Noodle Soup", "cup", 240, 1, 36, 1.2, 2.5, 4, 0.3, 0.3, 0.4, 7, 340, "L"),
    ("Sushi Roll", "piece", 30, 8, 150, 3, 5, 26, 0.5, 1, 5, 8, 400, "LD"),
    ("Burrito Bowl", "bowl", 450, 1, 140, 5, 8, 16, 1.8, 3, 1, 18, 300, "L"),
    ("Cheeseburger", "burger", 200, 1, 263, 13, 14, 22, 6, 1.1, 5, 40, 480, "LD"),
    ("Hummus", "tbsp", 15, 4, 166, 9.6, 7.9, 14, 1.4, 6, 0.3, 0, 379, "LS"),
    ("Baby Carrots", "g", 1, 85, 35, 0.1, 0.6, 8, 0, 2.9, 4.8, 0, 78, "LS"),
    ("Almonds", "g", 1, 28, 579, 50, 21, 22, 3.8, 12.5, 4.4, 0, 1, "S"),
    ("Cashews", "g", 1, 28, 553, 44, 18, 30, 7.8, 3.3, 5.9, 0, 12, "S"),
    ("String Cheese", "stick", 28, 1, 300, 20, 25, 3, 12, 0, 1, 60, 700, "S"),
    ("Dark Chocolate", "g", 1, 30, 546, 31, 4.9, 61, 19, 7, 48, 8, 24, "S"),
    ("Potato Chips", "g", 1, 40, 536, 35, 7, 53, 3.1, 4.4, 0.3, 0, 525, "S"),
    ("Popcorn", "cup", 8, 3, 387, 4.5, 13, 78, 0.6, 15, 0.9, 0, 8, "S"),
    ("Ice Cream", "cup", 132, 1, 207, 11, 3.5, 24, 6.8, 0.7, 21, 44, 80, "S"),
    ("Chocolate Chip Cookie", "cookie", 30, 2, 488, 24, 5, 64, 10, 2.4, 35, 20, 360, "S"),
    ("Protein Bar", "bar", 60, 1, 350, 10, 33, 38, 4, 12, 5, 10, 300, "S"),
    ("Red Wine", "glass", 150, 1, 85, 0, 0.1, 2.6, 0, 0, 0.6, 0, 4, "DS"),
    ("Beer", "bottle", 355, 1, 43, 0, 0.5, 3.6, 0, 0, 0, 0, 4, "DS"),
    ("Sparkling Water", "can", 355, 1, 0, 0, 0, 0, 0, 0, 0, 0, 10, "LDS"),
    ("Diet Soda", "can", 355, 1, 1, 0, 0.1, 0, 0, 0, 0, 0, 12, "LS"),
    ("Cottage Cheese", "g", 1, 110, 98, 4.3, 11, 3.4, 1.7, 0, 2.7, 17, 364, "BS"),
    ("Pad Thai", "g", 1, 350, 153, 6, 7, 18, 1, 1, 5, 25, 420, "D"),
    ("Pho", "bowl", 600, 1, 60, 1.5, 4, 7, 0.5, 0.4, 0.8, 8, 350, "LD"),
    ("Lasagna", "g", 1, 300, 135, 5.5, 8, 13, 2.7, 1, 3, 22, 380, "D"),
    ("Pork Chop", "g", 1, 180, 231, 14, 24, 0, 5, 0, 0, 76, 62, "D"),
    ("Shrimp Stir Fry", "g", 1, 300, 95, 3, 9, 8, 0.5, 1.5, 3, 70, 450, "D"),
    ("Veggie Burger", "patty", 85, 1, 177, 6, 15, 15, 1, 5, 1, 0, 480, "LD"),
    ("Mac and Cheese", "cup", 200, 1, 164, 6.6, 6.4, 20, 3.2, 1, 2.1, 12, 420, "LD"),
]
# Names the service no longer lists: their entries show as unknown foods.
MISSING_FROM_ACTIVE = {"Bagel with Cream Cheese", "Pho", "Veggie Burger"}
EXERCISES = [("Running", 11.0), ("Walking", 4.5), ("Cycling", 8.5), ("Swimming", 9.0),
             ("Strength Training", 6.0), ("Yoga", 3.0)]
MEALS = "BLDS"  # meal type codes 0..3
# Entries per meal, about 28 a day in all.
MEAL_ENTRIES = (6, 7, 8, 7)


def today_day_number():
    """The day number of today, counted the way the server counts it."""
    today = datetime.date.today()
    days = (today - datetime.date(2001, 1, 1)).days
    return days + 1 if time.localtime().tm_gmtoff < 0 else days


def maybe(rng, value, null_rate):
    return None if rng.random() < null_rate else round(value, 2)


def day_number(date):
    """The day number of a calendar date, as the log numbers it east of UTC."""
    return (date - datetime.date(2001, 1, 1)).days


def generate(path, years, seed, last=None, late=0.0):
    rng = random.Random(seed)
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.executescript(SCHEMA)

    food_ids = {f[0]: rng.randbytes(16) for f in FOODS}
    db.executemany("INSERT INTO ActiveFoods (UniqueId, Name) VALUES (?, ?)",
                   [(food_ids[f[0]], f[0]) for f in FOODS if f[0] not in MISSING_FROM_ACTIVE])
    by_meal = [[f for f in FOODS if m in f[13]] for m in MEALS]

    if last is None:
        last = today_day_number()
    first = last - int(round(years * 365.25)) + 1
    start_weight, end_weight = 232.0, 184.0
    span = max(1, last - first)
    food_rows, weight_rows, exercise_rows = [], [], []
    for day in range(first, last + 1):
        progress = (day - first) / span
        trend = start_weight + (end_weight - start_weight) * progress
        if rng.random() < 0.85:
            for k in range(2 if rng.random() < 0.05 else 1):
                stamp = int((day + 0.3 + 0.05 * k) * 86400) + 978307200
                weight_rows.append((day, round(trend + rng.gauss(0, 0.8), 1), stamp, 0))
        if rng.random() < 0.03:  # a day nothing was logged
            continue
        # Pick the day's foods first, then scale the portions so the day lands
        # near a believable intake (many small entries add up to one budget).
        picks = []
        for meal, foods in enumerate(by_meal):
            count = max(1, MEAL_ENTRIES[meal] + rng.randint(-2, 2))
            for order in range(count):
                f = rng.choice(foods)
                picks.append((meal, order, f, f[3] * rng.choice((0.5, 1, 1, 1, 1.5, 2))))
        raw = sum(qty * f[2] / 100 * f[4] for _, _, f, qty in picks)
        target = rng.gauss(1950, 300) if rng.random() < 0.9 else rng.gauss(2800, 400)  # some feast days
        scale = max(0.05, target) / raw if raw > 0 else 1
        for meal, order, f, qty in picks:
            (name, unit, grams_per_unit, _, kcal, fat, protein, carbs, sat, fiber, sugars, chol, sodium, _) = f
            quantity = round(qty * scale, 2) or 0.01
            grams = quantity * grams_per_unit
            k = grams / 100
            # Calories are always present: the day log reads them as they are.
            food_rows.append((
                day, meal, quantity, unit, round(kcal * k, 1),
                maybe(rng, fat * k, 0.03), maybe(rng, protein * k, 0.03), maybe(rng, carbs * k, 0.03),
                maybe(rng, sat * k, 0.10), maybe(rng, fiber * k, 0.10), maybe(rng, sugars * k, 0.10),
                maybe(rng, chol * k, 0.15), maybe(rng, sodium * k, 0.10),
                food_ids[name], 1 if rng.random() < 0.02 else 0, order, rng.randbytes(16), grams))
        if rng.random() < 0.5:
            name, per_minute = rng.choice(EXERCISES)
            minutes = rng.choice((20, 30, 30, 45, 60))
            exercise_rows.append((day, name, minutes, round(minutes * per_minute * rng.uniform(0.9, 1.1)),
                                  1 if rng.random() < 0.02 else 0))

    current = weight_rows[-1][1] if weight_rows else end_weight
    if late > 0:
        # A separate generator, so the rows themselves are the same as without.
        pick = random.Random(seed + 1)

        def store_late(rows):
            moved = [row for row in rows if pick.random() < late]
            ids = {id(row) for row in moved}
            kept = [row for row in rows if id(row) not in ids]
            pick.shuffle(moved)
            return kept + moved

        food_rows = store_late(food_rows)
        weight_rows = store_late(weight_rows)
        exercise_rows = store_late(exercise_rows)
    db.executemany("INSERT INTO FoodLogEntries (Date, MealType, Quantity, MeasureName, Calories, Fat, Protein, "
                   "Carbohydrates, SaturatedFat, Fiber, Sugars, Cholesterol, Sodium, FoodUniqueId, Deleted, "
                   "EntryOrder, UniqueId, BaseUnits) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   food_rows)
    db.executemany("INSERT INTO RecordedWeights (Date, Weight, LastUpdated, Deleted) VALUES (?, ?, ?, ?)",
                   weight_rows)
    db.executemany("INSERT INTO ExerciseLogEntries (Date, ExerciseName, Minutes, CaloriesBurned, Deleted) "
                   "VALUES (?, ?, ?, ?, ?)", exercise_rows)
    db.executemany("INSERT INTO Goals (Name, Value) VALUES (?, ?)", [
        ("plan", "2"), ("goalWeight", "175"), ("startWeight", f"{start_weight:g}"),
        ("currentWeight", f"{current:g}"), ("heightInches", "70"), ("calorieOverride", "1900"),
    ])
    db.execute("INSERT INTO UserGoals (Name, Value) VALUES ('budget', '1900')")
    db.executemany("INSERT INTO ApplicationState (Name, Value) VALUES (?, ?)",
                   [("databaseUserId", 4242), ("username", "demo.user@example.com")])
    db.commit()
    db.close()
    return len(food_rows), len(weight_rows), len(exercise_rows)


def main():
    parser = argparse.ArgumentParser(description="Write a realistic log database.")
    parser.add_argument("out")
    parser.add_argument("--years", type=float, default=2)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--end-date", type=datetime.date.fromisoformat, default=None,
                        help="last day of the log (default: today)")
    parser.add_argument("--late", type=float, default=0.0,
                        help="fraction of food entries stored out of date order (default 0)")
    args = parser.parse_args()
    last = day_number(args.end_date) if args.end_date else None
    foods, weights, exercises = generate(args.out, args.years, args.seed, last, args.late)
    print(f"{args.out}: {foods} food entries, {weights} weigh-ins, {exercises} exercise entries")


if __name__ == "__main__":
    main()
